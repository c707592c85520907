#pragma once
// The station's point-of-sale settings file, C:\Mirtelo\Conf\Pdv.ini, shared with the maker's
// point-of-sale program. The server reads from it which POS it acts for ([CONFIGURAÇÃO] PDV) and
// whether the synchronous log is wanted ([CONFIGURAÇÃO] LOGANTIGO).
//
// Every call opens the file, reads (or writes) one key and closes it again: nothing is cached and
// no handle is held, so a change made by the POS program is seen at the next call, and request
// threads may read concurrently without a lock.
//
// DefinirArquivo takes no lock: tests set it while no other thread reads.
#include <filesystem>
#include <string>
#include <string_view>

namespace vorzo {

// The section of the keys the server reads; with the cedilla and the tilde.
inline constexpr std::string_view kSecaoConfiguracaoPdv = "CONFIGURAÇÃO";

// <C:\Mirtelo\Conf\>Pdv.ini mapped under the station root.
std::filesystem::path CaminhoIniPdv();

class TIniPista {
 public:
  TIniPista() = default;

  // Carried for the POS program's sake; nothing in the server reads them.
  bool LMCLivroUnico = false;
  int VisualizacaodeAbastecimento = 0;

  // The key's text (trimmed, a pair of surrounding quotes removed), or `Padrao` when the key or
  // the file is missing. A refused file (see TIniArquivo) throws Erro naming it.
  std::string LeIniPdvString(std::string_view Secao, std::string_view Chave, std::string_view Padrao) const;
  // The key's value as a decimal integer, or `Padrao` when it is missing or not a number.
  int LeIniPdvInteger(std::string_view Secao, std::string_view Chave, int Padrao) const;
  // True only when the key's text (or `Padrao` when the key is missing) is exactly "True".
  bool LeIniPdvBoolean(std::string_view Secao, std::string_view Chave, std::string_view Padrao) const;
  // Writes the key (creating the section, or the file, when missing) in the file's own encoding,
  // every other line and its line end as they were. False, with the file untouched, when the file
  // is refused or cannot be written, or when the key would not read back as `Valor`. The file is
  // replaced whole, so a reader never sees it half written.
  bool GravaIniPdvString(std::string_view Secao, std::string_view Chave, std::string_view Valor) const;
  bool GravaIniPdvInteger(std::string_view Secao, std::string_view Chave, int Valor) const;

  // Tests point the object at another file; empty puts Pdv.ini back.
  void DefinirArquivo(std::filesystem::path arquivo) { arquivo_ = std::move(arquivo); }

 private:
  std::filesystem::path Arquivo() const;
  std::filesystem::path arquivo_;
};

// The one instance the server uses.
extern TIniPista IniPistaGlobal;

// One key of an INI file as text: `arquivo` is a Windows path or a path of this machine; empty
// reads Pdv.ini. The default when the key or the file is missing (a refused file is logged and
// counts as missing).
std::string LeIniPdv(std::string_view secao, std::string_view chave, std::string_view padrao,
                     std::string_view arquivo = {});

}  // namespace vorzo
