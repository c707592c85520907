#include "sales/fiscal/EnderecosNfce.hpp"

#include <mutex>
#include <optional>
#include <system_error>

#include "framework/Ini.hpp"
#include "framework/Texto.hpp"
#include "platform/Caminhos.hpp"
#include "platform/Padroes.hpp"
#include "sales/fiscal/ErroFiscal.hpp"

namespace vorzo::fiscal {

namespace {

std::mutex& Trava() {
  static std::mutex m;
  return m;
}
std::filesystem::path& ArquivoDefinido() {
  static std::filesystem::path p;
  return p;
}

struct Cache {
  std::filesystem::path arquivo;
  std::filesystem::file_time_type quando;
  std::optional<TIniArquivo> ini;
};
Cache& CacheIni() {
  static Cache c;
  return c;
}

}  // namespace

std::string NomeServicoNfce(ServicoNfce servico) {
  switch (servico) {
    case ServicoNfce::QrCode: return "QRCODE";
    case ServicoNfce::UrlChave: return "URLCHAVE";
    case ServicoNfce::Autorizacao: return "AUTORIZACAO";
    case ServicoNfce::RetAutorizacao: return "RETAUTORIZACAO";
    case ServicoNfce::ConsultaProtocolo: return "CONSULTAPROTOCOLO";
    case ServicoNfce::StatusServico: return "STATUSSERVICO";
    case ServicoNfce::RecepcaoEvento: return "EVENTO";
    case ServicoNfce::Inutilizacao: return "INUTILIZACAO";
  }
  return "?";
}

std::filesystem::path ArquivoEnderecosNfce() {
  {
    std::lock_guard<std::mutex> trava(Trava());
    if (!ArquivoDefinido().empty()) return ArquivoDefinido();
  }
  return plataforma::MapearCaminho("C:\\Mirtelo\\Conf\\NfceEnderecos.ini");
}

void DefinirArquivoEnderecosNfce(const std::filesystem::path& arquivo) {
  std::lock_guard<std::mutex> trava(Trava());
  ArquivoDefinido() = arquivo;
  CacheIni().ini.reset();
}

std::string EnderecoNfce(std::string_view uf, int tpAmb, ServicoNfce servico) {
  const std::string estado = MaiusculasAscii(Trim(uf));
  const std::string ambiente = tpAmb == 2 ? "HOMOLOGACAO" : "PRODUCAO";
  const std::string nome = NomeServicoNfce(servico);
  const std::filesystem::path arquivo = ArquivoEnderecosNfce();
  auto falha = [&](const std::string& motivo) {
    return ErroFiscal("Endereço do serviço " + nome + " não configurado para a UF " + estado +
                      ", ambiente " + (tpAmb == 2 ? "homologação" : "produção") + " (" + motivo +
                      ")");
  };
  std::error_code erro;
  const auto quando = std::filesystem::last_write_time(arquivo, erro);
  if (erro) throw falha("arquivo " + arquivo.string() + " não encontrado");
  std::lock_guard<std::mutex> trava(Trava());
  Cache& c = CacheIni();
  if (!c.ini || c.arquivo != arquivo || c.quando != quando) {
    c.ini = TIniArquivo::Abrir(arquivo);
    c.arquivo = arquivo;
    c.quando = quando;
  }
  const std::string secao = estado + "-" + ambiente;
  std::string valor = Trim(c.ini->Ler(secao, nome));
  if (valor.empty()) {
    const std::string autorizador = MaiusculasAscii(Trim(c.ini->Ler(secao, "AUTORIZADOR")));
    if (!autorizador.empty()) valor = Trim(c.ini->Ler(autorizador + "-" + ambiente, nome));
  }
  if (valor.empty()) throw falha("arquivo " + arquivo.string());
  return valor;
}

namespace {
[[maybe_unused]] const bool kRestauravel =
    plataforma::RegistrarRestauracao(plataforma::FaseRestauracao::Ajustes, [] { DefinirArquivoEnderecosNfce({}); });
}  // namespace

}  // namespace vorzo::fiscal
