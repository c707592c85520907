#include "records/IniPista.hpp"

#include <optional>
#include <vector>

#include "framework/Ini.hpp"
#include "framework/Log.hpp"
#include "framework/Texto.hpp"
#include "platform/Caminhos.hpp"
#include "platform/Erro.hpp"
#include "platform/Padroes.hpp"

namespace vorzo {

TIniPista IniPistaGlobal;

namespace {

// Whole file read in one go: a reader never sees the file between two writes of the POS program.
// A refused Pdv.ini is an error for the caller to report: its defaults would have the server act
// for POS "000".
std::optional<std::string> LerValorIni(const std::filesystem::path& arquivo, std::string_view secao,
                                       std::string_view chave) {
  const TIniArquivo ini = TIniArquivo::Abrir(arquivo);
  // The answer names the file alone; the log line (TIniArquivo) has its whole path.
  if (!ini.Recusa().empty())
    throw Erro("Arquivo INI recusado: " + arquivo.filename().string() + " (" + ini.Recusa() + ")");
  if (!ini.Existe()) return std::nullopt;
  return LerChaveIni(ini, secao, chave);
}

}  // namespace

std::filesystem::path CaminhoIniPdv() { return plataforma::MapearCaminho("C:\\Mirtelo\\Conf\\Pdv.ini"); }

std::filesystem::path TIniPista::Arquivo() const { return arquivo_.empty() ? CaminhoIniPdv() : arquivo_; }

std::string TIniPista::LeIniPdvString(std::string_view Secao, std::string_view Chave,
                                      std::string_view Padrao) const {
  auto v = LerValorIni(Arquivo(), Secao, Chave);
  return v ? *v : std::string(Padrao);
}

int TIniPista::LeIniPdvInteger(std::string_view Secao, std::string_view Chave, int Padrao) const {
  return InteiroIni(LerValorIni(Arquivo(), Secao, Chave), Padrao);
}

bool TIniPista::LeIniPdvBoolean(std::string_view Secao, std::string_view Chave, std::string_view Padrao) const {
  return BooleanoIni(LerValorIni(Arquivo(), Secao, Chave), Padrao);
}

bool TIniPista::GravaIniPdvString(std::string_view Secao, std::string_view Chave, std::string_view Valor) const {
  try {
    GravarChaveIni(Arquivo(), Secao, Chave, Valor);
    return true;
  } catch (const std::exception& e) {
    GravarLogErro(e.what());
    return false;
  }
}

bool TIniPista::GravaIniPdvInteger(std::string_view Secao, std::string_view Chave, int Valor) const {
  return GravaIniPdvString(Secao, Chave, std::to_string(Valor));
}

std::string LeIniPdv(std::string_view secao, std::string_view chave, std::string_view padrao,
                     std::string_view arquivo) {
  const std::filesystem::path caminho = Trim(arquivo).empty() ? CaminhoIniPdv() : plataforma::MapearCaminho(arquivo);
  // Read at the process start, where nothing could report an error: a refused file is logged and
  // read as a missing one.
  return LerChaveIni(TIniArquivo::Abrir(caminho), secao, chave).value_or(std::string(padrao));
}

namespace {
[[maybe_unused]] const bool kRestauravel =
    plataforma::RegistrarRestauracao(plataforma::FaseRestauracao::Ajustes, [] { IniPistaGlobal.DefinirArquivo({}); });
}  // namespace

}  // namespace vorzo
