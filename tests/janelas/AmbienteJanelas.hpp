#pragma once
// The windows' tests run in one QApplication, made before the first test on the offscreen
// platform (no display) with DejaVu Sans as the application font, so that text widths and the
// windows' layout do not depend on the fonts of the machine.
#include <string>

namespace vorzo::teste {

// The C library's locale the process had before the application object was made, and the one it
// has right after (the environment asks Qt for a locale of its own first, so a Qt that took the
// environment's would show here).
struct LocaleDaAplicacao {
  std::string antes;
  std::string depois;
};
const LocaleDaAplicacao& LocaleAoIniciar();

// The family the tests' windows are drawn in.
inline constexpr const char* kFonteTestes = "DejaVu Sans";

}  // namespace vorzo::teste
