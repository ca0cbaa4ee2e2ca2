// Speeds in the layout's unit: the program holds every speed in km/h; a layout measured in inches
// (the track plan's "laengeEinheit" "in") shows them and takes them in mph.

export const KMH_JE_MPH = 1.609344;
export const inMph = settings => !!settings && typeof settings === 'object' && settings.laengeEinheit === 'in';
export const tempoEinheit = us => (us ? 'mph' : 'km/h');
// A km/h value in the unit shown (mph to one decimal), and a typed value back in km/h (to the
// hundredth from mph, so that it reads back as typed).
export const tempoAnzeige = (kmh, us) => (us ? Math.round(kmh / KMH_JE_MPH * 10) / 10 : kmh);
export const tempoKmh = (wert, us) => (us ? Math.round(wert * KMH_JE_MPH * 100) / 100 : wert);
// The highest speed a field takes, in the unit shown: rounded down, so that it is never above.
export const tempoGrenze = (kmh, us) => (us ? Math.floor(kmh / KMH_JE_MPH * 10 + 1e-9) / 10 : kmh);
