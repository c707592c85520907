#pragma once
// The receipt-printer device of a printer's settings, for both places that name one: the POS's
// non-fiscal settings and a trigger printer's row.
#include <memory>
#include <string_view>

namespace vorzo {

namespace plataforma {
class TImpressoraPos;
}

// What a printer's settings give; the rest of the device's setup is the same for every printer.
struct TDadosImpressora {
  std::string_view marca;  // the brand text (ModeloPosPrinter)
  std::string_view porta;  // a port, or the name of a printer of the printing system
  int velocidade = 9600;
  bool cortaPapel = false;
  int linhasEntreCupons = 0;
  int linhasBuffer = 0;
  int espacoEntreLinhas = 0;
  int colunasFonteNormal = 0;
  bool imprimirLogo = false;
};

// A new device, not yet active: the model of the brand, the port text as it stands when it names
// a device kind, else "RAW:" + text (a printer by name); tags interpreted, port control on, the
// device's log lines in the program's log. The custom model keeps its logo under key codes 1 and
// 0 (the others under the device's default), whether or not these settings print it.
std::unique_ptr<plataforma::TImpressoraPos> NovoDispositivoImpressora(const TDadosImpressora& dados);

}  // namespace vorzo
