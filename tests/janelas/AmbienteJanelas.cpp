#include "AmbienteJanelas.hpp"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFont>
#include <QFontDatabase>

#include <clocale>
#include <cstdlib>
#include <stdexcept>

#include "janelas/AplicacaoJanelas.hpp"

namespace vorzo::teste {

namespace {

LocaleDaAplicacao locale;

class AmbienteJanelas : public ::testing::Environment {
 public:
  void SetUp() override {
    // ctest sets it; a run of the executable by hand gets the same platform.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    locale.antes = std::setlocale(LC_ALL, nullptr);
    // A locale Qt would take for the C library if it were let.
    setenv("LC_ALL", "C.UTF-8", 1);
    janelas::IniciarAplicacaoJanelas(argc_, argv_);
    locale.depois = std::setlocale(LC_ALL, nullptr);
    unsetenv("LC_ALL");
    if (!QFontDatabase::families().contains(kFonteTestes))
      throw std::runtime_error("fonts-dejavu-core is not installed (tools/install-deps)");
    QFont fonte(kFonteTestes);
    fonte.setPointSize(8);
    QApplication::setFont(fonte);
  }

 private:
  int argc_ = 1;
  char nome_[16] = "tests_janelas";
  char* argv_[2] = {nome_, nullptr};
};

[[maybe_unused]] auto* const kAmbiente = ::testing::AddGlobalTestEnvironment(new AmbienteJanelas);

}  // namespace

const LocaleDaAplicacao& LocaleAoIniciar() { return locale; }

}  // namespace vorzo::teste
