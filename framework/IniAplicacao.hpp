#pragma once
// The connection settings of an application in its INI file: which file and which section hold the
// database keys, their first-run prompts, and single reads and writes of any key of that file.
//
// Every member opens the file for its one access and closes it again (through framework/Ini.hpp's
// reader and writer), so nothing is cached, a change made by someone else is seen at the next call,
// and a write keeps every other key, the file's encoding and its mode.
#include <string>
#include <string_view>

namespace vorzo {

// The application title under which the POS program reads its own files.
inline constexpr std::string_view kTituloMirteloPdv = "MirteloPDV";

class TIniAplicacao {
 public:
  // Creates C:\Mirtelo\Conf\ when missing and chooses the file and section: the database
  // settings file (ArquivoConfiguracaoBanco) with section "BANCO DE DADOS"; under the title
  // "MirteloPDV", C:\Mirtelo\Conf\PDV.ini when it exists, else C:\Mirtelo\Conf\Conexao.ini, with
  // section "CONEXAO_SERVIDOR". Then InicializaArquivoIni. The title defaults to the program's own
  // (TituloDaAplicacao).
  TIniAplicacao();
  explicit TIniAplicacao(std::string_view tituloAplicacao);

  const std::string& ArquivoIni() const { return FArquivoIni; }
  void ArquivoIni(std::string valor) { FArquivoIni = std::move(valor); }
  const std::string& ConexaoDados() const { return FConexaoDados; }
  void ConexaoDados(std::string valor) { FConexaoDados = std::move(valor); }

  // Of the connection section: a missing IP is asked for (TMensagens::MensagemDigitar, default
  // "localhost") and written, a missing NOME_BASE likewise (default "database"), a missing USUARIO
  // written as "postgres". The password is never written here: whoever installs the station sets
  // it. Without a windowed mode the log-only channel answers the defaults. Raises Erro naming the
  // file when the reader refuses it (nothing is asked then) or an answer cannot be written.
  void InicializaArquivoIni() const;

  // The key's text (trimmed, a pair of surrounding quotes removed), or the default when the key
  // or the file is missing; a refused file is logged and reads as missing.
  std::string LeIniString(std::string_view Secao, std::string_view Chave, std::string_view Padrao) const;
  // The key as a decimal integer, or the default when it is missing or not a number.
  int LeIniInteger(std::string_view Secao, std::string_view Chave, int Padrao) const;
  // True only when the key's text (or the default when the key is missing) is exactly "True".
  bool LeIniBoolean(std::string_view Secao, std::string_view Chave, std::string_view Padrao) const;
  // Writes the key (the section, or the file, created when missing). Raises Erro, naming the file
  // and why, when nothing could be written.
  void GravaIniString(std::string_view Secao, std::string_view Chave, std::string_view Valor) const;
  void GravaIniInteger(std::string_view Secao, std::string_view Chave, int Valor) const;

 private:
  std::string FArquivoIni;
  std::string FConexaoDados;
};

}  // namespace vorzo
