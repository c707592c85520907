#include "janelas/AplicacaoJanelas.hpp"

#include <clocale>
#include <string>

#include "platform/Erro.hpp"
#include "sales/recibos/AmbienteGrafico.hpp"

namespace vorzo::janelas {

QApplication& IniciarAplicacaoJanelas(int& argc, char** argv) {
  if (QCoreApplication::instance()) throw Erro("O objeto de aplicação Qt já existe");
  const std::string localeAntes = std::setlocale(LC_ALL, nullptr);
  // Lives as long as the process (never deleted): windows and the receipts' paints may run until
  // its end, after static objects a destructor would reach are gone.
  auto* app = new QApplication(argc, argv);
  std::setlocale(LC_ALL, localeAntes.c_str());
  fiscal::IniciarAmbienteGrafico();
  return *app;
}

}  // namespace vorzo::janelas
