#include "views/theme_script.hpp"

#include "views/json_string.hpp"

namespace wardlet::app::views {

namespace {

// Each step in its own guard: at document creation there is no root element
// yet, and one failing step must not keep the others from running. The
// DOMContentLoaded step is registered before the first apply, so an apply
// that throws cannot keep it from being registered.
constexpr char kScript[] = R"JS((function () {
  var css = %1;
  var id = "%2";
  function apply() {
    var el = document.getElementById(id);
    if (!el) {
      el = document.createElement("style");
      el.id = id;
      (document.head || document.documentElement).appendChild(el);
    }
    el.textContent = css;
  }
  try { localStorage.setItem("app-theme", "dark"); } catch (e) {}
  try { document.documentElement.setAttribute("data-theme", "dark"); } catch (e) {}
  try {
    if (document.readyState === "loading") {
      document.addEventListener("DOMContentLoaded", function () {
        try { document.documentElement.setAttribute("data-theme", "dark"); } catch (e) {}
        try { apply(); } catch (e) {}
        try { document.head.appendChild(document.getElementById(id)); } catch (e) {}
      }, { once: true });
    }
  } catch (e) {}
  try { apply(); } catch (e) {}
})();
)JS";

}  // namespace

QString themeScript(design::WardletTheme::Case theme) {
    // One pass over both markers, so a "%2" inside the sheet stays as it is.
    return QString::fromLatin1(kScript).arg(jsonString(design::WardletTheme::webThemeCSS(theme)),
                                            QLatin1String(kNativeThemeElementID));
}

}  // namespace wardlet::app::views
