// The status window on GTK 3 and WebKitGTK 4.1: the only file that sees the toolkit.
//
// Everything that touches a widget runs on the loop's thread. Other threads post their work
// with g_idle_add; those that need an answer wait for it until the loop ends. The page reaches
// the App through one script message channel: the page script posts {"id","m","a"}, the call
// runs on an App task, and its answer goes back on the loop as a call of the page's
// `__talvorAntwort` with the result's JSON (or the error's text) as a string literal.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>

#include "base/format.h"
#include "base/json.h"
#include "desktop/fenster.h"
#include "webui/berechnung.h"
#include "webui/webdateien.h"

namespace talvor::desktop {
namespace {

constexpr const char* kSchema = "talvor-fenster";
constexpr const char* kStartseite = "talvor-fenster://fenster/index.html";
constexpr const char* kKanal = "talvor";
constexpr const char* kTitel = "Dravo-Talvor Sirdal";
// A page message larger than this is no call of ours.
constexpr size_t kNachrichtGrenze = 64 * 1024;

// The bound object, injected before the page's own scripts. Its method list is the App's.
constexpr const char* kBindung = R"JS((() => {
  const offen = new Map();
  let naechste = 1;
  const rufen = (m, a) => new Promise((ok, nein) => {
    const id = naechste++;
    offen.set(id, { ok, nein });
    window.webkit.messageHandlers.talvor.postMessage(JSON.stringify({ id, m, a }));
  });
  Object.defineProperty(window, '__talvorAntwort', { value: (id, gut, text) => {
    const p = offen.get(id);
    if (!p) return;
    offen.delete(id);
    if (gut) p.ok(JSON.parse(text)); else p.nein(new Error(text));
  } });
  const app = {};
  for (const m of ['GetSnapshot', 'RefreshDevices', 'SetAdvancedMode', 'OpenTALVOR',
                   'OpenTALVORSystem', 'KickBrowserSession', 'AllowBrowserSession',
                   'SetHauptadapter', 'GeraetOeffnen', 'TalvorOeffnenModus',
                   'SetTalvorOeffnenModus', 'CreateSupportPackage', 'Quit']) {
    app[m] = (...a) => rufen(m, a);
  }
  Object.defineProperty(window, 'talvorApp', { value: Object.freeze(app) });
})();)JS";

// Runs fn on the loop, from any thread; never runs once the loop has ended.
void posten(std::function<void()> fn) {
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer d) -> gboolean {
        (*static_cast<std::function<void()>*>(d))();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(fn)),
      [](gpointer d) { delete static_cast<std::function<void()>*>(d); });
}

std::vector<std::string> muster(std::string_view liste) {
  std::vector<std::string> teile;
  size_t start = 0;
  while (start <= liste.size()) {
    size_t ende = liste.find(';', start);
    if (ende == std::string_view::npos) ende = liste.size();
    std::string t(liste.substr(start, ende - start));
    if (!t.empty()) teile.push_back(std::move(t));
    start = ende + 1;
  }
  return teile;
}

class GtkSchale final : public Schale {
 public:
  explicit GtkSchale(GtkWindow* fenster) : fenster_(fenster) {}

  void setzeGroesse(int breite, int hoehe) override {
    posten([this, breite, hoehe] {
      breite_ = breite;
      hoehe_ = hoehe;
      gtk_window_resize(fenster_, breite, hoehe);
    });
  }
  void setzeMindestgroesse(int breite, int hoehe) override {
    posten([this, breite, hoehe] { mindestens(breite, hoehe); });
  }
  void zentrieren() override {
    posten([this] { mitte(); });
  }
  void zeigen() override {
    posten([this] {
      gtk_window_deiconify(fenster_);
      gtk_window_present(fenster_);
    });
  }
  base::Result<std::vector<Bildschirm>> bildschirme() override {
    return warten<base::Result<std::vector<Bildschirm>>>([this] { return schirme(); });
  }
  base::Result<std::string> dateiOeffnen(const OeffnenDialog& d) override {
    return warten<base::Result<std::string>>(
        [this, d] { return dialog(d.titel, d.filter, false, ""); });
  }
  base::Result<std::string> dateiSpeichern(const SpeichernDialog& d) override {
    return warten<base::Result<std::string>>(
        [this, d] { return dialog(d.titel, d.filter, true, d.dateiname); });
  }
  void beenden() override {
    posten([] { gtk_main_quit(); });
  }

  void mindestens(int breite, int hoehe) {
    GdkGeometry g{};
    g.min_width = breite;
    g.min_height = hoehe;
    gtk_window_set_geometry_hints(fenster_, nullptr, &g, GDK_HINT_MIN_SIZE);
  }

  // After the loop: every wait ends at once from now on.
  void ende() {
    std::lock_guard lock(mu_);
    ende_ = true;
    cv_.notify_all();
  }

 private:
  template <class T>
  T warten(std::function<T()> fn) {
    // On the loop itself (the start-up hook) there is nobody else to run it.
    if (g_main_context_is_owner(g_main_context_default())) return fn();
    auto platz = std::make_shared<std::optional<T>>();
    posten([this, platz, fn = std::move(fn)] {
      T r = fn();
      std::lock_guard lock(mu_);
      *platz = std::move(r);
      cv_.notify_all();
    });
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return platz->has_value() || ende_; });
    if (platz->has_value()) return std::move(**platz);
    return base::fail("Das Fenster ist geschlossen.");
  }

  GdkMonitor* jetzigerSchirm() {
    GdkDisplay* d = gtk_widget_get_display(GTK_WIDGET(fenster_));
    GdkWindow* w = gtk_widget_get_window(GTK_WIDGET(fenster_));
    return w ? gdk_display_get_monitor_at_window(d, w) : nullptr;
  }

  base::Result<std::vector<Bildschirm>> schirme() {
    GdkDisplay* d = gtk_widget_get_display(GTK_WIDGET(fenster_));
    const int n = gdk_display_get_n_monitors(d);
    if (n <= 0) return base::fail("Keine Bildschirme gefunden.");
    GdkMonitor* jetzt = jetzigerSchirm();
    std::vector<Bildschirm> liste;
    for (int i = 0; i < n; ++i) {
      GdkMonitor* m = gdk_display_get_monitor(d, i);
      GdkRectangle g;
      gdk_monitor_get_geometry(m, &g);
      // GTK measures monitors in logical pixels; the scale gives the device pixels.
      liste.push_back({.hoehe = g.height * gdk_monitor_get_scale_factor(m),
                       .logischeHoehe = g.height,
                       .aktuell = m == jetzt});
    }
    return liste;
  }

  void mitte() {
    GdkMonitor* m = jetzigerSchirm();
    if (!m) m = gdk_display_get_primary_monitor(gtk_widget_get_display(GTK_WIDGET(fenster_)));
    if (!m) return;
    GdkRectangle a;
    gdk_monitor_get_workarea(m, &a);
    gtk_window_move(fenster_, a.x + std::max(0, (a.width - breite_) / 2),
                    a.y + std::max(0, (a.height - hoehe_) / 2));
  }

  base::Result<std::string> dialog(const std::string& titel, const std::vector<DateiFilter>& filter,
                                   bool speichern, const std::string& name) {
    GtkWidget* dlg = gtk_file_chooser_dialog_new(
        titel.c_str(), fenster_,
        speichern ? GTK_FILE_CHOOSER_ACTION_SAVE : GTK_FILE_CHOOSER_ACTION_OPEN, "_Abbrechen",
        GTK_RESPONSE_CANCEL, speichern ? "_Speichern" : "_Öffnen", GTK_RESPONSE_ACCEPT, nullptr);
    GtkFileChooser* fc = GTK_FILE_CHOOSER(dlg);
    gtk_file_chooser_set_show_hidden(fc, FALSE);
    gtk_file_chooser_set_create_folders(fc, speichern);
    gtk_file_chooser_set_local_only(fc, TRUE);
    if (speichern) gtk_file_chooser_set_current_name(fc, name.c_str());
    for (const DateiFilter& f : filter) {
      GtkFileFilter* ff = gtk_file_filter_new();
      gtk_file_filter_set_name(ff, f.name.c_str());
      for (const std::string& m : muster(f.muster)) gtk_file_filter_add_pattern(ff, m.c_str());
      gtk_file_chooser_add_filter(fc, ff);
    }
    std::string pfad;
    if (gtk_dialog_run(GTK_DIALOG(dlg)) == GTK_RESPONSE_ACCEPT) {
      if (char* p = gtk_file_chooser_get_filename(fc)) {
        pfad = p;
        g_free(p);
      }
    }
    gtk_widget_destroy(dlg);
    return pfad;
  }

  GtkWindow* fenster_;
  // Only on the loop: the size last asked for, for centring before the window has it.
  int breite_ = kNormalBreite;
  int hoehe_ = kNormalHoehe;
  std::mutex mu_;
  std::condition_variable cv_;
  bool ende_ = false;
};

// The embedded page's files; nothing else is reachable through the scheme.
void seiteLiefern(WebKitURISchemeRequest* anfrage, gpointer) {
  const char* roh = webkit_uri_scheme_request_get_path(anfrage);
  std::string pfad = roh ? roh : "";
  while (!pfad.empty() && pfad.front() == '/') pfad.erase(0, 1);
  if (pfad.empty()) pfad = "index.html";
  std::optional<std::string_view> inhalt = webui::eingebettetesFenster().baum().lesen(pfad);
  if (!inhalt) {
    GError* e = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "nicht gefunden: %s", pfad.c_str());
    webkit_uri_scheme_request_finish_error(anfrage, e);
    g_error_free(e);
    return;
  }
  // The bytes are embedded in the program and live as long as it.
  GInputStream* s = g_memory_input_stream_new_from_data(
      inhalt->data(), static_cast<gssize>(inhalt->size()), nullptr);
  std::string typ(webui::typFuerEndung(webui::endungVon(pfad)));
  webkit_uri_scheme_request_finish(anfrage, s, static_cast<gint64>(inhalt->size()),
                                   typ.empty() ? "application/octet-stream" : typ.c_str());
  g_object_unref(s);
}

// The page may show only its own files: every other navigation and every new window is refused
// (the bound object must not reach another page).
gboolean entscheiden(WebKitWebView*, WebKitPolicyDecision* d, WebKitPolicyDecisionType typ,
                     gpointer) {
  if (typ == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  WebKitNavigationAction* a =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(d));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(a));
  if (typ == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION || !uri ||
      !g_str_has_prefix(uri, "talvor-fenster:")) {
    webkit_policy_decision_ignore(d);
    return TRUE;
  }
  return FALSE;
}

struct Bruecke {
  App& app;
  WebKitWebView* ansicht;
};

void nachricht(WebKitUserContentManager*, WebKitJavascriptResult* ergebnis, gpointer daten) {
  auto* b = static_cast<Bruecke*>(daten);
  JSCValue* wert = webkit_javascript_result_get_js_value(ergebnis);
  if (!jsc_value_is_string(wert)) return;
  char* roh = jsc_value_to_string(wert);
  std::string text = roh ? roh : "";
  g_free(roh);
  json::Value v;
  if (text.size() > kNachrichtGrenze || !json::unmarshal(text, v) || !v.isObject()) return;
  const json::Value* id = v.find("id");
  const json::Value* methode = v.find("m");
  const json::Value* argumente = v.find("a");
  if (!id || !id->isNumber() || !methode || !methode->isString()) return;
  const auto nummer = static_cast<int64_t>(id->asNumber());
  WebKitWebView* ansicht = b->ansicht;
  b->app.aufruf(methode->asString(), argumente ? json::marshal(*argumente).value_or("[]") : "[]",
                [ansicht, nummer](base::Result<std::string> r) {
                  std::string antwort = r ? *r : r.error().message();
                  std::string skript =
                      base::sprintf("window.__talvorAntwort(%d, %s, %s)", nummer,
                                    r ? "true" : "false", json::marshal(antwort).value_or("\"\""));
                  posten([ansicht, skript] {
                    webkit_web_view_evaluate_javascript(ansicht, skript.data(),
                                                        static_cast<gssize>(skript.size()), nullptr,
                                                        nullptr, nullptr, nullptr, nullptr);
                  });
                });
}

// The window icon from the page's logo, where the system can draw SVG.
void symbolSetzen(GtkWindow* fenster) {
  std::optional<std::string_view> logo =
      webui::eingebettetesFenster().baum().lesen("assets/brand/logo.svg");
  if (!logo) return;
  GdkPixbufLoader* l = gdk_pixbuf_loader_new_with_type("svg", nullptr);
  if (!l) return;
  gdk_pixbuf_loader_set_size(l, 256, 256);
  if (gdk_pixbuf_loader_write(l, reinterpret_cast<const guchar*>(logo->data()), logo->size(),
                              nullptr) &&
      gdk_pixbuf_loader_close(l, nullptr)) {
    if (GdkPixbuf* bild = gdk_pixbuf_loader_get_pixbuf(l)) gtk_window_set_icon(fenster, bild);
  }
  g_object_unref(l);
}

class GtkFenster final : public Fenster {
 public:
  base::Result<void> laufen(App& app) override {
    if (schale_) return base::fail("Das Statusfenster läuft schon.");
    WebKitWebContext* kontext = webkit_web_context_get_default();
    webkit_web_context_register_uri_scheme(kontext, kSchema, seiteLiefern, nullptr, nullptr);
    WebKitSecurityManager* sicherheit = webkit_web_context_get_security_manager(kontext);
    webkit_security_manager_register_uri_scheme_as_secure(sicherheit, kSchema);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(sicherheit, kSchema);

    WebKitUserContentManager* inhalte = webkit_user_content_manager_new();
    WebKitUserScript* bindung =
        webkit_user_script_new(kBindung, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(inhalte, bindung);
    webkit_user_script_unref(bindung);
    GtkWidget* ansicht = webkit_web_view_new_with_user_content_manager(inhalte);
    bruecke_.emplace(Bruecke{app, WEBKIT_WEB_VIEW(ansicht)});
    g_signal_connect(inhalte, "script-message-received::talvor", G_CALLBACK(nachricht), &*bruecke_);
    webkit_user_content_manager_register_script_message_handler(inhalte, kKanal);
    g_object_unref(inhalte);

    WebKitSettings* e = webkit_web_view_get_settings(WEBKIT_WEB_VIEW(ansicht));
    webkit_settings_set_hardware_acceleration_policy(e, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    webkit_settings_set_javascript_can_open_windows_automatically(e, FALSE);
    const GdkRGBA grund{12 / 255.0, 15 / 255.0, 18 / 255.0, 1};
    webkit_web_view_set_background_color(WEBKIT_WEB_VIEW(ansicht), &grund);
    g_signal_connect(ansicht, "decide-policy", G_CALLBACK(entscheiden), nullptr);

    GtkWidget* fenster = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(fenster), kTitel);
    gtk_window_set_default_size(GTK_WINDOW(fenster), kNormalBreite, kNormalHoehe);
    gtk_window_set_position(GTK_WINDOW(fenster), GTK_WIN_POS_CENTER);
    symbolSetzen(GTK_WINDOW(fenster));
    gtk_container_add(GTK_CONTAINER(fenster), ansicht);
    // Closing the window ends the program; the widgets stay until the process ends, so work
    // still queued for them never meets a destroyed one.
    g_signal_connect(fenster, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer) {
                       gtk_main_quit();
                       return TRUE;
                     }),
                     nullptr);
    schale_ = std::make_unique<GtkSchale>(GTK_WINDOW(fenster));
    schale_->mindestens(kNormalMinBreite, kNormalMinHoehe);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(ansicht), kStartseite);
    gtk_widget_show_all(fenster);

    auto [ctx, cancel] = base::withCancel(base::Context::background());
    app.startup(ctx, *schale_);
    gtk_main();
    cancel();
    schale_->ende();
    gtk_widget_hide(fenster);
    app.shutdown();
    return {};
  }

 private:
  // Kept beyond laufen(): the App's tasks may still hold the shell until the App is gone.
  std::unique_ptr<GtkSchale> schale_;
  std::optional<Bruecke> bruecke_;
};

}  // namespace

// The module's entry, looked up by the program's loader once it found a display.
extern "C" __attribute__((visibility("default"))) Fenster* talvor_fenster_oeffnen(std::string* grund) {
  // The process keeps the "C" locale: the server's threads already run, and numbers in its
  // texts and files must not change their decimal point with the user's language.
  gtk_disable_setlocale();
  if (!gtk_init_check(nullptr, nullptr)) {
    *grund = "die Anzeige lässt sich nicht öffnen";
    return nullptr;
  }
  return new GtkFenster();
}

}  // namespace talvor::desktop
