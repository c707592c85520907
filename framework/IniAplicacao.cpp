/*
 * Gives the application one settings file and section for its database connection. The POS title
 * uses PDV.ini when it is a regular file, else Conexao.ini, under CONEXAO_SERVIDOR; any other
 * title uses ArquivoConfiguracaoBanco's file under "BANCO DE DADOS". Construction makes the folder
 * and writes IP and NOME_BASE (typed by the user) and USUARIO when missing. Every read reopens the
 * file, so it sees the last write.
 */
#include "framework/IniAplicacao.hpp"

#include <filesystem>
#include <optional>
#include <system_error>

#include "framework/Aplicacao.hpp"
#include "framework/Ini.hpp"
#include "framework/UtilsDB.hpp"
#include "platform/Caminhos.hpp"
#include "platform/Erro.hpp"

namespace vorzo {

namespace {

constexpr std::string_view kSecaoBanco = "BANCO DE DADOS";
constexpr std::string_view kSecaoConexaoServidor = "CONEXAO_SERVIDOR";

// A missing or refused file yields nothing here, so callers fall back to their default.
std::optional<std::string> LerChave(const std::string& arquivo, std::string_view secao, std::string_view chave) {
  return LerChaveIni(TIniArquivo::Abrir(arquivo), secao, chave);
}

}  // namespace

TIniAplicacao::TIniAplicacao() : TIniAplicacao(TituloDaAplicacao()) {}

TIniAplicacao::TIniAplicacao(std::string_view tituloAplicacao) {
  const std::filesystem::path conf = plataforma::MapearCaminho("C:\\Mirtelo\\Conf\\");
  std::error_code ec;
  // A failure is ignored here.
  std::filesystem::create_directories(conf, ec);
  FConexaoDados = std::string(kSecaoBanco);
  FArquivoIni = ArquivoConfiguracaoBanco().string();
  if (tituloAplicacao == kTituloMirteloPdv) {
    const std::filesystem::path pdv = plataforma::MapearCaminho("C:\\Mirtelo\\Conf\\PDV.ini");
    // An error from the check counts as no file, falling back to Conexao.ini.
    FArquivoIni = std::filesystem::is_regular_file(pdv, ec)
                      ? pdv.string()
                      : plataforma::MapearCaminho("C:\\Mirtelo\\Conf\\Conexao.ini").string();
    FConexaoDados = std::string(kSecaoConexaoServidor);
  }
  InicializaArquivoIni();
}

void TIniAplicacao::InicializaArquivoIni() const {
  const TIniArquivo ini = TIniArquivo::Abrir(FArquivoIni);
  // Answers typed for a file that cannot take them would be lost.
  if (!ini.Recusa().empty()) throw Erro("Arquivo INI recusado: " + FArquivoIni + " (" + ini.Recusa() + ")");
  const std::string& secao = FConexaoDados;
  // All three checks use the copy read above; each answer is written at once, so answers typed
  // before a failed write are kept.
  if (!LerChaveIni(ini, secao, "IP")) {
    GravaIniString(secao, "IP", TMensagens::MensagemDigitar("Configuração", "IP do Servidor", "localhost"));
  }
  if (!LerChaveIni(ini, secao, "NOME_BASE")) {
    GravaIniString(secao, "NOME_BASE",
                   TMensagens::MensagemDigitar("Configuração", "Nome do banco de dados", "database"));
  }
  // USUARIO is filled without asking.
  if (!LerChaveIni(ini, secao, "USUARIO")) GravaIniString(secao, "USUARIO", "postgres");
}

std::string TIniAplicacao::LeIniString(std::string_view Secao, std::string_view Chave,
                                       std::string_view Padrao) const {
  return LerChave(FArquivoIni, Secao, Chave).value_or(std::string(Padrao));
}

int TIniAplicacao::LeIniInteger(std::string_view Secao, std::string_view Chave, int Padrao) const {
  // " 42 " gives 42; "abc" or a missing key gives Padrao.
  return InteiroIni(LerChave(FArquivoIni, Secao, Chave), Padrao);
}

bool TIniAplicacao::LeIniBoolean(std::string_view Secao, std::string_view Chave, std::string_view Padrao) const {
  // Only exactly "True" is true.
  return BooleanoIni(LerChave(FArquivoIni, Secao, Chave), Padrao);
}

void TIniAplicacao::GravaIniString(std::string_view Secao, std::string_view Chave, std::string_view Valor) const {
  GravarChaveIni(FArquivoIni, Secao, Chave, Valor);
}

void TIniAplicacao::GravaIniInteger(std::string_view Secao, std::string_view Chave, int Valor) const {
  // Written in decimal, so -5 becomes "-5", which LeIniInteger reads back.
  GravaIniString(Secao, Chave, std::to_string(Valor));
}

}  // namespace vorzo
