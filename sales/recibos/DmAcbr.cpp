#include "sales/recibos/DmAcbr.hpp"

#include <chrono>

#include "framework/Ini.hpp"
#include "framework/Numeros.hpp"
#include "framework/Texto.hpp"
#include "platform/Caminhos.hpp"
#include "platform/Erro.hpp"
#include "platform/Padroes.hpp"
#include "sales/recibos/ReciboGrafico.hpp"

namespace vorzo::fiscal {

TConfiguracaoPinPad LerConfiguracaoPinPad(const TIniArquivo& ini) {
  TConfiguracaoPinPad c;
  std::string portas = ini.Ler("PINPAD", "PORTAS");
  for (char& ch : portas)
    if (ch == ',') ch = ';';
  for (std::size_t inicio = 0; inicio <= portas.size();) {
    std::size_t fim = portas.find(';', inicio);
    if (fim == std::string::npos) fim = portas.size();
    const std::string porta = Trim(portas.substr(inicio, fim - inicio));
    if (!porta.empty()) c.portas.push_back(porta);
    inicio = fim + 1;
  }
  if (const auto ms = LerInteiro(Trim(ini.Ler("PINPAD", "ESPERA_TECLA_MS")), 1, 600000))
    c.esperaTecla = std::chrono::milliseconds(*ms);
  if (const auto bps = LerInteiro(Trim(ini.Ler("PINPAD", "VELOCIDADE")), 1200, 230400))
    c.velocidade = static_cast<int>(*bps);
  return c;
}

namespace {

constexpr std::size_t kMaximoPortasPinPad = 64;

TDefinicaoCampo Campo(std::string nome, TFieldType tipo, int tamanho = 0, std::string formato = {}) {
  TDefinicaoCampo c;
  c.nome = std::move(nome);
  c.tipo = tipo;
  c.tamanho = tamanho;
  c.DisplayFormat = std::move(formato);
  return c;
}

std::string SemRaw(std::string_view impressora) {
  std::string r(impressora);
  for (std::size_t p = r.find("RAW:"); p != std::string::npos; p = r.find("RAW:")) r.erase(p, 4);
  return r;
}

// One print at a time in the process: the tables and the report are the module's only ones.
std::mutex& TravaImpressao() {
  static std::mutex m;
  return m;
}

}  // namespace

TdmAcbr::TdmAcbr(TConfiguracaoPinPad pinPad) : pinPad_(std::move(pinPad)) {
  ACBrAbecsPinPad1 = std::make_unique<TPinPadAbecs>(pinPad_);
  DataModuleCreate();
}

void TdmAcbr::DataModuleCreate() {
  cdsDANFCeItens.Limpar(true);
  cdsDANFCeItens.AdicionarCampo(Campo("Item", TFieldType::ftInteger));
  cdsDANFCeItens.AdicionarCampo(Campo("Linha", TFieldType::ftString, 100));
  cdsDANFCeItens.AdicionarCampo(Campo("codigo", TFieldType::ftString, 60));
  cdsDANFCeItens.AdicionarCampo(Campo("descricao", TFieldType::ftString, 120));
  cdsDANFCeItens.AdicionarCampo(Campo("unidade", TFieldType::ftString, 6));
  cdsDANFCeItens.AdicionarCampo(Campo("linha_direita", TFieldType::ftString, 100));
  cdsDANFCeItens.AdicionarCampo(Campo("quantidade", TFieldType::ftFloat, 0, "#0.000"));
  cdsDANFCeItens.AdicionarCampo(Campo("valorunitario", TFieldType::ftFloat, 0, "#0.000"));
  cdsDANFCeItens.AdicionarCampo(Campo("valortotal", TFieldType::ftFloat, 0, "#0.00"));
  cdsDANFCeItens.CreateDataSet();

  cdsDANFCePgtos.Limpar(true);
  cdsDANFCePgtos.AdicionarCampo(Campo("Pagamento", TFieldType::ftString, 200));
  cdsDANFCePgtos.AdicionarCampo(Campo("Valor", TFieldType::ftFloat, 0, "#,0.00;-#,0.00"));
  cdsDANFCePgtos.CreateDataSet();
}

void TdmAcbr::imprimeNfce(const TNfceLida& AcbrNFCE, bool DanfeExibirDetalhamentoCartao, std::string_view Impressora,
                          std::string_view psProtocolo) {
  std::lock_guard<std::mutex> trava(TravaImpressao());
  const std::filesystem::path logo = plataforma::MapearCaminho(kArquivoLogoNfce);
  TOpcoesRecibo opcoes;
  opcoes.protocolo = std::string(psProtocolo);
  opcoes.detalharCartao = DanfeExibirDetalhamentoCartao;
  std::error_code erro;
  opcoes.logoExiste = std::filesystem::is_regular_file(logo, erro);
  TReciboNfce recibo = MontarReciboNfce(AcbrNFCE, opcoes);

  cdsDANFCeItens.EmptyDataSet();
  for (const TItemRecibo& i : recibo.itens) {
    cdsDANFCeItens.Append();
    cdsDANFCeItens.FieldByName("Item").SetAsInteger(i.Item);
    cdsDANFCeItens.FieldByName("codigo").SetAsString(i.codigo);
    cdsDANFCeItens.FieldByName("descricao").SetAsString(i.descricao);
    cdsDANFCeItens.FieldByName("quantidade").SetAsFloat(i.quantidade);
    cdsDANFCeItens.FieldByName("unidade").SetAsString(i.unidade);
    cdsDANFCeItens.FieldByName("valorunitario").SetAsFloat(i.valorunitario);
    cdsDANFCeItens.FieldByName("valortotal").SetAsFloat(i.valortotal);
    cdsDANFCeItens.FieldByName("Linha").SetAsString("");
    cdsDANFCeItens.FieldByName("linha_direita").SetAsString("");
    cdsDANFCeItens.Post();
  }
  cdsDANFCeItens.First();
  cdsDANFCePgtos.EmptyDataSet();
  for (const TPagamentoRecibo& p : recibo.pagamentos) {
    cdsDANFCePgtos.Append();
    cdsDANFCePgtos.FieldByName("Pagamento").SetAsString(p.Pagamento);
    cdsDANFCePgtos.FieldByName("Valor").SetAsFloat(p.Valor);
    cdsDANFCePgtos.Post();
  }
  cdsDANFCePgtos.First();

  // The report's bands print the tables' rows.
  recibo.itens.clear();
  for (cdsDANFCeItens.First(); !cdsDANFCeItens.Eof(); cdsDANFCeItens.Next()) {
    TItemRecibo i;
    i.Item = cdsDANFCeItens.FieldByName("Item").AsInteger();
    i.Linha = cdsDANFCeItens.FieldByName("Linha").AsString();
    i.codigo = cdsDANFCeItens.FieldByName("codigo").AsString();
    i.descricao = cdsDANFCeItens.FieldByName("descricao").AsString();
    i.unidade = cdsDANFCeItens.FieldByName("unidade").AsString();
    i.linha_direita = cdsDANFCeItens.FieldByName("linha_direita").AsString();
    i.quantidade = cdsDANFCeItens.FieldByName("quantidade").AsFloat();
    i.valorunitario = cdsDANFCeItens.FieldByName("valorunitario").AsFloat();
    i.valortotal = cdsDANFCeItens.FieldByName("valortotal").AsFloat();
    recibo.itens.push_back(i);
  }
  cdsDANFCeItens.First();
  recibo.pagamentos.clear();
  for (cdsDANFCePgtos.First(); !cdsDANFCePgtos.Eof(); cdsDANFCePgtos.Next())
    recibo.pagamentos.push_back({cdsDANFCePgtos.FieldByName("Pagamento").AsString(),
                                 cdsDANFCePgtos.FieldByName("Valor").AsFloat()});
  cdsDANFCePgtos.First();

  const std::string impressora = SemRaw(Impressora);
  std::filesystem::path saida;
  {
    std::lock_guard<std::mutex> l(estado_);
    saida = saidaImagem_;
    ultimaImpressora_ = impressora;
    ultimoDocumento_ = recibo.nomeDocumento;
    ultimoRecibo_ = recibo;
  }
  if (!saida.empty()) GravarReciboGraficoPng(recibo, logo, saida);
  else ImprimirReciboGrafico(recibo, logo, impressora);
}

void TdmAcbr::DefinirSaidaImagem(std::filesystem::path png) {
  std::lock_guard<std::mutex> l(estado_);
  saidaImagem_ = std::move(png);
}

std::string TdmAcbr::UltimaImpressora() const {
  std::lock_guard<std::mutex> l(estado_);
  return ultimaImpressora_;
}

TReciboNfce TdmAcbr::UltimoRecibo() const {
  std::lock_guard<std::mutex> l(estado_);
  return ultimoRecibo_;
}

std::string TdmAcbr::UltimoDocumento() const {
  std::lock_guard<std::mutex> l(estado_);
  return ultimoDocumento_;
}

// ---- PIN pad ----

std::string TdmAcbr::ProcuraPortaSerialPinPad() {
  std::string encontrada;
  const std::size_t total = std::min(pinPad_.portas.size(), kMaximoPortasPinPad);
  for (std::size_t i = 0; i < total && encontrada.empty(); ++i) {
    try {
      ACBrAbecsPinPad1->Fechar();
      ACBrAbecsPinPad1->Abrir(pinPad_.portas[i]);
      ACBrAbecsPinPad1->Fechar();
      encontrada = pinPad_.portas[i];
    } catch (const std::exception&) {
      // Not a PIN pad, or not answering: the next port.
    }
    ACBrAbecsPinPad1->Fechar();
  }
  return encontrada;
}

bool TdmAcbr::ConectaPinPad(const std::string& pComPort) {
  (void)pComPort;
  if (!ACBrAbecsPinPad1->Aberto()) {
    portaPinPad_ = ProcuraPortaSerialPinPad();
    if (portaPinPad_.empty()) return false;
    try {
      ACBrAbecsPinPad1->Abrir(portaPinPad_);
    } catch (const std::exception&) {
      return false;
    }
  }
  return ACBrAbecsPinPad1->Aberto();
}

void TdmAcbr::DesconectaPinPad() {
  try {
    if (ACBrAbecsPinPad1->Aberto()) ACBrAbecsPinPad1->Exibir("\r\n  ZelvanoPDV");
  } catch (const std::exception&) {
    // The PIN pad is let go all the same.
  }
  ACBrAbecsPinPad1->Fechar();
}

bool TdmAcbr::ExibeMensagemPinpad(const std::string& pMSG) {
  if (!ConectaPinPad()) return false;
  const auto limite = std::chrono::steady_clock::now() + pinPad_.esperaTecla;
  std::string codigo;
  try {
    do {
      ACBrAbecsPinPad1->Exibir(pMSG);
      const auto resta =
          std::chrono::duration_cast<std::chrono::milliseconds>(limite - std::chrono::steady_clock::now());
      if (resta.count() <= 0) break;
      codigo = Trim(ACBrAbecsPinPad1->AguardarTecla(resta));
      if (codigo.empty()) break;
    } while (codigo != "00" && codigo != "13");
  } catch (const std::exception&) {
    codigo.clear();
  }
  DesconectaPinPad();
  return codigo == "00";
}

// ---- The process's module ----

namespace {
std::mutex g_modulo;
std::unique_ptr<TdmAcbr> g_dmAcbr;

// The module stays for the process; what a test may change of it goes back.
[[maybe_unused]] const bool kRestauravel =
    plataforma::RegistrarRestauracao(plataforma::FaseRestauracao::Objetos, [] {
      std::lock_guard<std::mutex> l(g_modulo);
      if (g_dmAcbr) g_dmAcbr->DefinirSaidaImagem({});
    });
}  // namespace

TdmAcbr* dmAcbr() {
  std::lock_guard<std::mutex> l(g_modulo);
  return g_dmAcbr.get();
}

TdmAcbr& CriarDmAcbr(TConfiguracaoPinPad pinPad) {
  std::lock_guard<std::mutex> l(g_modulo);
  if (!g_dmAcbr) g_dmAcbr = std::make_unique<TdmAcbr>(std::move(pinPad));
  return *g_dmAcbr;
}

}  // namespace vorzo::fiscal
