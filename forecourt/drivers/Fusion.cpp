#include "forecourt/drivers/Fusion.hpp"

#include <limits>

#include "forecourt/drivers/MensagensEz.hpp"
#include "forecourt/drivers/RotinasDriver.hpp"
#include "forecourt/drivers/ServidorCom.hpp"
#include "framework/DataHora.hpp"
#include "framework/Erro.hpp"
#include "framework/Log.hpp"
#include "framework/Numeros.hpp"
#include "framework/Texto.hpp"

namespace vorzo::equipamento {

namespace {

constexpr std::int32_t kBom = 1;

bool SoDigitos(const std::string& texto, std::size_t tamanho) {
  if (texto.size() != tamanho) return false;
  for (char c : texto)
    if (c < '0' || c > '9') return false;
  return true;
}

}  // namespace

bool VerificaRetornoFusion(std::int32_t codigo, bool logarSucesso) {
  if (codigo == kBom) {
    if (logarSucesso) GravarLog("GoodResult");
    return true;
  }
  GravarLog("*** Error: (" + std::to_string(codigo) + ") " + std::string(MensagemRetornoEz(codigo)));
  return false;
}

IdsFusion GetIdsFusionBico(const TListaBicos& bicos, std::string_view codigo) {
  for (const TBico& b : bicos.Bicos())
    if (b.bic_ds_concentrador == codigo) return {b.bic_cd_fusion_bomba, b.bic_cd_fusion_bico, b.bic_cd_fusion_produto};
  return {};
}

std::string GetBicoPorIdsFusion(const TListaBicos& bicos, std::int32_t bomba, std::int32_t bico) {
  for (const TBico& b : bicos.Bicos())
    if (b.bic_cd_fusion_bomba == bomba && b.bic_cd_fusion_bico == bico) return b.bic_ds_concentrador;
  GravarLog("Bico não encontrado.  IdBomba:" + std::to_string(bomba) + " IdBico:" + std::to_string(bico));
  return {};
}

std::string LetraEstadoFusion(const std::string& estado) {
  const std::string e = Trim(estado);
  if (e == "CLOSED" || e == "CALLING" || e == "PAUSED") return "B";
  if (e == "IDLE" || e == "AUTHORIZED") return "L";
  if (e == "STARTING" || e == "FUELLING") return "A";
  return "F";
}

std::string TagPrepagoFusion(const std::string& tipoVenda) {
  if (!tipoVenda.starts_with("PREPAY")) return {};
  const std::size_t marca = tipoVenda.find("~TAG=");
  if (marca == std::string::npos) return {};
  return PrimeirosCaracteres(std::string_view(tipoVenda).substr(marca + 5), 16);
}

double LerNumeroFusion(const std::string& texto) {
  std::string t = texto;
  if (const std::size_t ponto = t.find('.'); ponto != std::string::npos) t[ponto] = ',';
  return TextoParaDouble(t);
}

std::string TextoNumeroFusion(double valor) { return SubstituirTexto(TextoDecimal(valor), ",", "."); }

TFusion::TFusion(const CriacaoDriver& criacao)
    : ambiente_(AmbienteOuPadrao(criacao.ambiente)),
      FusionInterop(ambiente_->servidoresCom ? ambiente_->servidoresCom->Criar<IFusionInterop>(kClasseFusion)
                                             : nullptr),
      vBicos(criacao.bicos ? criacao.bicos : std::make_shared<TListaBicos>()),
      avisoPerda_(criacao.avisoPerda) {}

IFusionInterop& TFusion::Interop() {
  // A provider registered after the driver was made serves the next call.
  if (!FusionInterop && ambiente_->servidoresCom)
    FusionInterop = ambiente_->servidoresCom->Criar<IFusionInterop>(kClasseFusion);
  if (!FusionInterop) throw ErroCom(kClasseNaoRegistrada, kServidorComIndisponivel);
  return *FusionInterop;
}

bool TFusion::ConexaoBoa() {
  std::int32_t estado = 0;
  Interop().EstadoConexao(estado);
  if (estado == kBom) return true;
  // A dropped controller must be connected again by the reading cycle.
  if (avisoPerda_) avisoPerda_("estado da conexão Fusion " + std::to_string(estado));
  return false;
}

bool TFusion::Conectar(TEquipamentoProtocolo, TTipoStringFull, const std::string&, const std::string& IP) {
  IFusionInterop& interop = Interop();
  interop.Conectar(IP);
  std::int32_t estado = 0;
  interop.EstadoConexao(estado);
  if (estado != kBom) return false;
  GravarLog("Conectado");
  return true;
}

bool TFusion::Conectar(TModeloEquipamento, TEquipamentoProtocolo pTipoProtocolo, TTipoStringFull pTipoStringFull,
                       const std::string& Porta, const std::string& IP) {
  return Conectar(pTipoProtocolo, pTipoStringFull, Porta, IP);
}

std::unique_ptr<TAbastecimento> TFusion::LerAbastecimento(int32_t pConCdUltimoReg) {
  // Each pass reads the sale after the last one stored. Past the largest id there is none to
  // name: nothing is read (the stored register is what has to be looked at), and no id wraps
  // round to one read long ago.
  if (pConCdUltimoReg == std::numeric_limits<std::int32_t>::max()) {
    if (!avisouUltimoRegistro_)
      GravarLog("Fusion: último registro lido " + std::to_string(pConCdUltimoReg) +
                " é o maior que uma venda pode ter; nenhuma venda seguinte será lida");
    avisouUltimoRegistro_ = true;
    return nullptr;
  }
  avisouUltimoRegistro_ = false;
  if (!ConexaoBoa()) return nullptr;
  std::int32_t venda = pConCdUltimoReg + 1;
  SaidasVendaFusion s;
  std::int32_t resultado = 0;
  Interop().LerVenda(venda, s, resultado);
  // No sale of that number yet: the usual answer between fuelings, not worth a log line.
  if (resultado != kBom) return nullptr;

  const double volume = LerNumeroFusion(s.volume);
  const double valor = LerNumeroFusion(s.valor);
  const double preco = LerNumeroFusion(s.preco);
  const double totalizador = LerNumeroFusion(s.totalizador);

  auto a = std::make_unique<TAbastecimento>();
  a->Integridade = true;
  a->abt_ds_string_full = std::to_string(venda) + ";" + std::to_string(s.bomba) + ";" + std::to_string(s.bico) + ";" +
                          std::to_string(s.terceiro) + ";" + TextoDecimal(valor) + ";" + TextoDecimal(volume) + ";" +
                          TextoDecimal(preco) + ";" + s.texto16 + ";" + TextoDecimal(totalizador) + ";" + s.hora +
                          ";" + s.data + ";" + s.tipoVenda + ";";
  a->abt_cd_reg_automacao = venda;
  a->abt_vl_quantidade_cbc = volume;
  a->abt_vl_preco_unitario = preco;
  a->abt_vl_abastecimento = valor;
  a->abt_vl_encerrante_automacao = totalizador;
  // A pair no nozzle carries comes back without a code: the reading cycle takes it as a fueling
  // of an unknown nozzle instead of reading the same sale again after every restart.
  a->abt_ds_codigo_cbc = GetBicoPorIdsFusion(*vBicos, s.bomba, s.bico);
  a->abt_ds_cartao_1 = TagPrepagoFusion(s.tipoVenda);
  a->abt_tm_duracao = "00:00:00";
  std::optional<double> hora;
  std::optional<double> data;
  if (SoDigitos(s.hora, 6))
    hora = LerDataHora(s.hora.substr(0, 2) + ":" + s.hora.substr(2, 2) + ":" + s.hora.substr(4, 2));
  if (SoDigitos(s.data, 8))
    data = LerDataHora(s.data.substr(6, 2) + "/" + s.data.substr(4, 2) + "/" + s.data.substr(0, 4));
  DefinirDataHora(*a, hora, data);
  return a;
}

bool TFusion::IncrementarPonteiroAbastecimento(const TAbastecimento&) { return true; }

std::string TFusion::LerStatus() {
  std::string resultado;
  if (!ConexaoBoa()) return resultado;
  IFusionInterop& interop = Interop();
  for (TBico& b : vBicos->Bicos()) {
    std::string estado;
    std::string segundo;
    std::int32_t codigo = 0;
    interop.EstadoBomba(b.bic_cd_fusion_bomba, estado, segundo, codigo);
    // A pump that does not answer is one without communication; ending the process for it would
    // only end it again after every restart while the pump stays off line.
    const std::string letra = VerificaRetornoFusion(codigo, false) ? LetraEstadoFusion(estado) : "F";
    resultado += letra;
    b.bic_fl_status = letra;
  }
  return resultado;
}

bool TFusion::Preset(const std::string& cc, double pPreco) {
  // The interop takes the amount's own text; it must still be one the amount field of the other
  // controllers could carry.
  if (!ValorParaBomba(pPreco, 4, 2, "Preset", cc)) return false;
  const IdsFusion ids = GetIdsFusionBico(*vBicos, cc);
  std::int32_t resultado = 0;
  Interop().Preset(ids.bomba, "MONEY", TextoNumeroFusion(pPreco), ids.bico, ambiente_->sortear(), "PRESET", resultado);
  return VerificaRetornoFusion(resultado, false);
}

bool TFusion::PresetIdentificado(const std::string& cc, double pPreco, const std::string&, TIdentificadorPreset,
                                 TTipoPreset, bool) {
  return Preset(cc, pPreco);
}

bool TFusion::AlteraEstadoBico(const std::string& cc, TEquipamentoModoBomba pModo) {
  const std::int32_t bomba = GetIdsFusionBico(*vBicos, cc).bomba;
  std::int32_t resultado = 0;
  switch (pModo) {
    case TEquipamentoModoBomba::Libera:
      Interop().LiberarBomba(bomba, resultado);
      break;
    case TEquipamentoModoBomba::Bloqueia:
      Interop().BloquearBomba(bomba, resultado);
      break;
    case TEquipamentoModoBomba::ParaAbastecimento:
      Interop().PararBomba(bomba, resultado);
      break;
    case TEquipamentoModoBomba::AutorizaUnicoAbastecimento:
      Interop().AutorizarUmAbastecimento(bomba, resultado);
      break;
    default:
      return false;
  }
  return VerificaRetornoFusion(resultado, false);
}

retornoTotaisBico TFusion::LeituraTotaisBico(const std::string& cc) {
  retornoTotaisBico r;
  r.BicDsCodigoConcentrador = PrimeirosCaracteres(cc, 2);
  const IdsFusion ids = GetIdsFusionBico(*vBicos, cc);
  IFusionInterop& interop = Interop();
  std::string volume;
  std::string segundo;
  std::int32_t resultado = 0;
  interop.Totalizadores(ids.bomba, ids.bico, volume, segundo, resultado);
  if (VerificaRetornoFusion(resultado, false)) r.Encerrante = LerNumeroFusion(volume);
  try {
    std::string preco;
    resultado = 0;
    interop.Preco(ids.bomba, ids.bico, preco, resultado);
    if (!VerificaRetornoFusion(resultado, false))
      throw Erro("(" + std::to_string(resultado) + ") " + std::string(MensagemRetornoEz(resultado)));
    r.Preco = LerNumeroFusion(preco);
  } catch (const std::exception& e) {
    GravarLog("Erro no getPrice(" + std::to_string(ids.bomba) + "," + std::to_string(ids.bico) + ")" + e.what());
    r.Preco = 0;
  }
  return r;
}

std::vector<TCartaoNaoCadastrado> TFusion::LerCartaoNaoCadastrado() { return {}; }

retornoTrocaPreco TFusion::AlteraPreco(const std::string& cc, double pPreco, TNivelPreco pNivel) {
  retornoTrocaPreco r;
  if (!ValorParaBomba(pPreco, 4, 3, "Preço", cc)) return TrocaRecusada();
  const std::string texto = TextoNumeroFusion(pPreco);
  std::int32_t nivel = pNivel == TNivelPreco::PRECO_B ? 2 : pNivel == TNivelPreco::PRECO_C ? 3 : 1;
  const std::int32_t produto = GetIdsFusionBico(*vBicos, cc).produto;
  GravarLog("Envia Troca Preco Fusion Produto:" + std::to_string(produto) + " Preco:" + texto);
  std::string mensagem;
  std::int32_t resultado = 0;
  Interop().TrocarPreco(produto, 1, texto, mensagem, nivel, resultado);
  r.sucesso = VerificaRetornoFusion(resultado, true);
  r.precoFormatado = TextoPontoParaDouble(texto);
  return r;
}

TRetornoCadastroCartao TFusion::CadastrarCartaoIdentificacao(const CadastroCartaoFuncionario&) {
  return SemCadastroIdentificacao("Funcionalidade não implementada");
}

bool TFusion::CadastrarCartaoVeiculo(const CadastroCartaoVeiculo&) { return SemCadastroVeiculo("Fusion"); }

bool TFusion::ExcluirCartaoIdentificacao(const TCartaoIdenficacao&) { return SemExclusaoIdentificacao(); }

ListaCartoesIdentificacao TFusion::ConsultarListaCartoesIdentificacao() { return SemListaIdentificacao(); }

}  // namespace vorzo::equipamento
