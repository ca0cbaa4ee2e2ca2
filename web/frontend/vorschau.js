// Stand-in for the window's bound object when the page runs in an ordinary browser: sample
// data, marked as a preview by the page. It opens no browser application; a device opens only
// when the sample gives it a web address; the diagnostics are offered as a download.
import { t } from './sprache.js';

const jetzt = () => new Date().toISOString();

function geraet(felder) {
  return {
    host: '', port: 11092, address: '–', firmware: '–', transport: 'UDP', status: 'idle',
    statusText: '', online: false, configured: true, enabled: true, discovered: false, isNV: false,
    lastSeen: '', capabilities: [], roles: [], ...felder,
  };
}

function beispiel() {
  return {
    version: '0.0.0', versionLabel: 'Live', theme: 'dunkel', language: 'de', generatedAt: jetzt(),
    sirdal: {
      running: true, url: 'http://127.0.0.1:7061', appVersion: '0.0.0', projectName: 'Beispielanlage',
      projectPath: 'Beispielanlage.talvor', started: jetzt(), owned: true, statusText: 'Gleisbild bereit',
    },
    network: {
      enabled: false, autoStart: false, localUrl: 'http://127.0.0.1:7061', primaryUrl: '',
      available: false, statusText: 'Nur auf diesem Computer erreichbar', remoteBrowsers: 0,
      endpoints: [], hauptadapter: '',
    },
    configuredDevices: [
      geraet({ id: 'beispiel-zentrale', name: 'Dravo-Ostrel', deviceId: 3, host: '192.168.0.30',
               address: '192.168.0.30:11092', firmware: 'v06.02.01', status: 'online',
               statusText: 'Verbunden', online: true, discovered: true }),
      geraet({ id: 'beispiel-pravik', name: 'Dravo-Pravik-Vortell NV', deviceId: 9, host: '192.168.0.40',
               address: '192.168.0.40:11092', firmware: '2.0.1', isNV: true,
               webUrl: 'http://192.168.0.40/', statusText: 'Keine aktive Verbindung', status: 'offline' }),
    ],
    otherDevices: [],
    connectedDevices: 1, configuredOnline: 1, configuredDeviceCount: 2, otherDeviceCount: 0,
    browserClients: [], connectedBrowsers: 0, remoteBrowsers: 0, activeEditors: 0,
    browserControlAvailable: false, editingMode: '', editingModeLabel: 'Nur TALVOR-Rechner',
    scanning: false, lastScan: jetzt(), lastError: '', browserError: '', logs: [],
  };
}

export function vorschauObjekt() {
  let modus = 'fenster';
  let stand = beispiel();
  return {
    GetSnapshot: async () => ({ ...stand, generatedAt: jetzt() }),
    TalvorOeffnenModus: async () => modus,
    SetTalvorOeffnenModus: async m => (modus = String(m).trim().toLowerCase() === 'browser' ? 'browser' : 'fenster'),
    OpenTALVOR: async () => { throw new Error(t('In der Vorschau wird Talvor nicht geöffnet.')); },
    OpenTALVORSystem: async () => { throw new Error(t('In der Vorschau wird Talvor nicht geöffnet.')); },
    GeraetOeffnen: async id => {
      const zeile = [...stand.configuredDevices, ...stand.otherDevices].find(g => g.id === id);
      if (!zeile?.webUrl) throw new Error(t('Das Beispielgerät hat keine Weboberfläche.'));
      window.open(zeile.webUrl, '_blank', 'noopener');
    },
    KickBrowserSession: async () => stand,
    AllowBrowserSession: async () => stand,
    SetHauptadapter: async () => stand,
    SetAdvancedMode: async () => {},
    CreateSupportPackage: async () => {
      const inhalt = JSON.stringify({ createdAt: jetzt(), note: 'Vorschau', snapshot: stand }, null, 2);
      const a = document.createElement('a');
      a.href = URL.createObjectURL(new Blob([inhalt], { type: 'application/json' }));
      a.download = 'Dravo-Talvor-Diagnose-Vorschau.json';
      a.click();
      setTimeout(() => URL.revokeObjectURL(a.href), 1000);
      return '';
    },
    Quit: async () => {},
  };
}
