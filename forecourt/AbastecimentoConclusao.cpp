// Completion of a fueling read from a controller, and the totalizer check of its validation.
#include <cmath>
#include <string>
#include <string_view>

#include "forecourt/Abastecimento.hpp"
#include "forecourt/AbastecimentoDao.hpp"
#include "forecourt/CartaoPlaca.hpp"
#include "forecourt/Concentrador.hpp"
#include "forecourt/Encerrante.hpp"
#include "forecourt/Preset.hpp"
#include "forecourt/TrocaPreco.hpp"
#include "records/Documentos.hpp"
#include "framework/Log.hpp"
#include "framework/Numeros.hpp"
#include "framework/Texto.hpp"
#include "framework/ValorExato.hpp"
#include "records/Caixa.hpp"
#include "records/Cliente.hpp"
#include "records/Funcionario.hpp"
#include "records/Pdv.hpp"
#include "records/Produto.hpp"

namespace vorzo {

namespace {

// The unit of the nozzle's multiplier. Each step of bic_cd_multiplicador stands for this many
// litres that the controller's own count has rolled past. VerificaSaltoEncerrantes subtracts
// multiplier × this value from the automation totalizer to get the count as the controller reports
// it.
constexpr double kMilhaoDeLitros = 1000000.0;

// Totalizers and litres carry at most 3 decimals: their sums and differences are taken on the
// decimal values, so that 1010.06 - 10 - 1000 is 0.06 and not 0.0599999....
double Somar(double a, double b) { return (Currency(a) + Currency(b)).ParaDouble(); }
double Subtrair(double a, double b) { return (Currency(a) - Currency(b)).ParaDouble(); }

// litres x unit price cut (not rounded) to cents, exactly.
double ValorTruncado(double litros, double preco) {
  // Both factors go in as exact decimals, so the product carries no binary error, e.g. 2.345 ×
  // 5.99 is exactly 14.04655.
  const ValorExato v = ValorExato(Currency(litros)) * ValorExato(Currency(preco));
  // Integer division truncates a positive value, so 14.04655 becomes 1404 cents and is never
  // rounded up to 1405.
  const ValorExato::Inteiro centavos = v.Numerador() * 100 / v.Denominador();
  // Cents × 100 gives ten-thousandths, the unit Currency is built from here: 1404 → 140400 →
  // 14.04.
  return Currency::DeDezMilesimos(static_cast<std::int64_t>(centavos * 100)).ParaDouble();
}

// The time of day now, to the second.
TTime HoraAgora() {
  // AgoraDias counts days, so its fractional part is the time of day. For example, 0.5 × 86400 =
  // 43200 s, which is 12:00:00.
  const double agora = AgoraDias();
  const double fracao = agora - std::floor(agora);
  // The 1e-6 s nudge stops a fraction that lands a hair under a whole second in binary from being
  // floored to the second before.
  return TTime{std::floor(fracao * 86400.0 + 1e-6) / 86400.0};
}

// Flooring the day count drops the time of day and keeps the date.
TDate DataDe(TDateTime momento) { return TDate{std::floor(momento.dias)}; }

// An all-"F" or all-"0" second card: the controller's placeholder when no card was read.
bool CartaoVazio(std::string_view cartao) {
  return cartao == "FFFFFFFFFFFFFFFF" || cartao == "0000000000000000";
}

}  // namespace

void TAbastecimento::PreencheAbastecimento(TConexao& pConexao, bool pbDesconsiderarConcentrador) {
  GravarLog("PreencheAbastecimento");
  // Stamped before anything else, so even a fueling whose nozzle is not found carries its read
  // moment.
  abt_ts_abastecimento = TDateTime{AgoraDias()};
  // Read only for con_bl_encerrante_fiscal, which decides below whether the end totalizer comes
  // from the nozzle's fiscal totalizer.
  const TConcentrador concentrador = TConcentradorDao(pConexao).Read(abt_cd_concentrador);

  TBicoDao bicos(pConexao);
  // Bico() always fills bico_, so the dereference just after is valid. A nozzle that was not found
  // comes back with a blank reference.
  Bico(pbDesconsiderarConcentrador ? bicos.Read(abt_cd_bico) : bicos.ReadCodCb(abt_ds_codigo_cbc, abt_cd_concentrador));
  // Without a nozzle nothing else is filled: no cards, prices, cash shift or totalizers.
  if (Trim(bico_->bic_ds_referencia).empty()) return;

  // The second card is always read here, whatever it holds.
  LerDadosCartoes(pConexao, true);
  // Runs after the cards, so a plate found through a card stays and the plate reading only fills a
  // blank one.
  LeituraPlaca(pConexao);

  const TProduto produto = TProdutoDao(pConexao).ReadReferencia(bico_->bic_ds_produto_referencia);
  abt_fl_tabela_preco = bico_->bic_fl_tabela_preco;
  abt_vl_preco_venda_a = produto.pun_vl_preco_venda;
  abt_vl_preco_venda_b = produto.pun_vl_tabela_preco;
  abt_vl_preco_venda_c = produto.pun_vl_preco_venda_c;
  // Only "C" and "B" pick their own price. Any other letter, including an empty one, takes price
  // A.
  if (abt_fl_tabela_preco == "C") {
    abt_vl_preco_cadastro = abt_vl_preco_venda_c;
  } else if (abt_fl_tabela_preco == "B") {
    abt_vl_preco_cadastro = abt_vl_preco_venda_b;
  } else {
    abt_vl_preco_cadastro = abt_vl_preco_venda_a;
  }
  // A controller that sent no unit price (zero or negative) gets the registered price of the
  // nozzle's level.
  if (abt_vl_preco_unitario <= 0) abt_vl_preco_unitario = abt_vl_preco_cadastro;
  abt_fl_tipo_combustivel = produto.prl_fl_tipo;

  const TPdv pdv = TPdvDao(pConexao).ReadReferencia(bico_->pdv_ds_referencia);
  TCaixaDao caixas(pConexao);
  TCaixa caixa = caixas.getCaixaAberto(pdv.pdv_cd_pdv);
  // A blank shift text means the POS has no open shift.
  if (Trim(caixa.cai_ds_turno).empty()) caixa = caixas.getUltimoCaixaAbertoDePista();
  Caixa(caixa);

  abt_cd_descontinuidade = TDescontinuidadeDao(pConexao).GetMaxDescontinuidadeBico(bico_->bic_ds_referencia);
  abt_dt_fiscal = TDateTime{AgoraDias()};
  // The raw controller reading goes through the nozzle's multiplier before it becomes the end
  // totalizer.
  abt_vl_encerrante_automacao = bico_->getEncerranteComMultiplicador(abt_vl_encerrante_automacao);
  abt_vl_encerrante_final = abt_vl_encerrante_automacao;
  // The litres are always recomputed from amount and unit price, replacing whatever litres the
  // controller gave.
  abt_vl_volume_abastecido = CalcularQuantidadePorValor(abt_vl_preco_unitario, abt_vl_abastecimento);
  if (concentrador.con_bl_encerrante_fiscal && bico_->bic_vl_encerrante_fiscal > 0) {
    // With a fiscal totalizer, the end is the nozzle's last fiscal one plus these litres, e.g.
    // 1000.50 + 20.25 = 1020.75. Otherwise it stays the automation totalizer.
    abt_vl_encerrante_final = Somar(bico_->bic_vl_encerrante_fiscal, abt_vl_volume_abastecido);
  }
  // Start is end minus litres, so start + litres always equals the stored end.
  abt_vl_encerrante_inicial = Subtrair(abt_vl_encerrante_final, abt_vl_volume_abastecido);
  // 1/1440 of a day is one minute.
  if (abt_tm_abastecimento.dias == 0) abt_tm_abastecimento = TTime{1.0 / (24.0 * 60.0)};
}

bool TAbastecimento::LerDadosCartoes(TConexao& pConexao, bool pbForcarLeituraCartao2) {
  // A blank first card leaves any attendant already set unchanged.
  if (!abt_ds_cartao_1.empty()) {
    abt_cd_funcionario = TFuncionarioDao(pConexao).ReadIdentifid(abt_ds_cartao_1).fun_ds_referencia;
  }

  TClienteVeiculoDao veiculos(pConexao);
  auto doVeiculo = [this](const TClienteVeiculo& v) {
    // A non-positive vehicle id means the lookup found nothing. The customer, vehicle and plate
    // already held then stay as they are.
    if (v.clv_cd_cliente_veiculo <= 0) return;
    abt_cd_cliente = v.clv_ds_referencia_cliente;
    abt_cd_veiculo = v.clv_cd_cliente_veiculo;
    abt_ds_placa = v.clv_ds_placa;
  };
  auto doCliente = [&](const std::string& documento) {
    const TClienteBean cliente = TClienteBeanDao(pConexao).RetornaObjClienteCgcCpf(FormatarDocumento(documento));
    // The customer's code is cli_codigo: the bean's cli_ds_referencia has no column and is empty
    // after a read.
    if (cliente.cli_cd_cliente > 0) abt_cd_cliente = cliente.cli_codigo;
  };

  const std::string cartao = Trim(abt_ds_cartao_2);
  // The second card is read when asked to, or when it is the controller's "no card" placeholder.
  const bool lerCartao2 = pbForcarLeituraCartao2 || CartaoVazio(cartao);
  if (!cartao.empty() && lerCartao2) {
    // Positions past the end of a short card give a shorter text, which simply finds no one.
    const std::string tipo = MaiusculasAscii(Copiar(cartao, 1, 2));
    if (tipo == "CC" || tipo == "FF" || tipo == "AA") {
      GravarLog("Dados Informados TWC:" + cartao);
      if (tipo == "CC") {
        // The CNPJ is read as 14 characters from position 3. For FF, the CPF is 11 characters from
        // position 6.
        doCliente(Copiar(cartao, 3, 14));
      } else if (tipo == "FF") {
        doCliente(Copiar(cartao, 6, 11));
      } else {
        // The plate is 8 characters from position 9 with the hyphen removed, so "ABC-1234" becomes
        // "ABC1234".
        const std::string placa = SubstituirTexto(Copiar(cartao, 9, 8), "-", "");
        // The plate is kept even when no vehicle of a customer has it.
        abt_ds_placa = placa;
        doVeiculo(veiculos.ReadPorPlaca(placa));
      }
    }
    // Whatever the text, the whole card is also looked up as a vehicle card. A match overrides the
    // customer, vehicle and plate found above.
    doVeiculo(veiculos.readPorCartao(cartao));
  }

  // Looked up on every call, whether or not the second card is read. The result stays in
  // abt_ds_cartao_preco either way.
  abt_ds_cartao_preco =
      TCartaoPrecoDao(pConexao).getCartaoPrecoProcessoAberto(abt_ds_codigo_cbc, abt_cd_concentrador,
                                                             abt_vl_preco_unitario);
  const std::string cartaoPreco = Trim(abt_ds_cartao_preco);
  if (!cartaoPreco.empty() && lerCartao2) {
    doVeiculo(veiculos.readPorCartao(cartaoPreco));
    // An open card-price card replaces the second card only when the second card was to be read.
    abt_ds_cartao_2 = cartaoPreco;
  }
  return true;
}

void TAbastecimento::LeituraPlaca(TConexao& pConexao) {
  // A plate already present, from a card or the caller, is never replaced by a plate reading.
  if (!Trim(abt_ds_placa).empty()) return;
  const TLeituraPlaca leitura = TLeituraPlacaDao(pConexao).consultarUltimaPlacaPorBico(abt_cd_bico, 15);
  // With no reading in the window, both fields take what the empty reading holds.
  abt_cd_leitura_placa = leitura.lpl_cd_leitura_placa;
  abt_ds_placa = leitura.lpl_ds_placa;
}

void TAbastecimento::VerificaSaltoEncerrantes(TConexao& pConexao, double pEncAnterior, bool /*pEncerranteFiscal*/,
                                              int32_t con_cd_limite_descontinuidade) {
  const double litros = abt_vl_volume_abastecido;
  const double tolerancia = abt_fl_tipo_combustivel == "N" ? 0.6 : 0.05;
  const double limite = con_cd_limite_descontinuidade;
  const double salto =
      TextoParaDouble(Trim(FormatarFixo(Subtrair(Subtrair(abt_vl_encerrante_automacao, litros), pEncAnterior), 18, 2)));
  // Kept on the fueling, whichever branch below runs.
  QuantidadeSaltoEncerrante = salto;

  TBico semBico;
  // Without a nozzle, a local default TBico is read and changed, so a roll-over found then is kept
  // nowhere.
  TBico& bico = bico_ ? *bico_ : semBico;
  const double multiplicador = static_cast<double>(bico.bic_cd_multiplicador) * kMilhaoDeLitros;

  // A discontinuity of this nozzle, from the last valid totalizer, with its motive.
  auto descontinuidade = [&](const char* motivo, const char* justificativa) {
    TDescontinuidade d;
    d.des_cd_bomba = ZerosEsquerdaFixo(abt_cd_bomba, 3);
    d.des_cd_bico = abt_cd_bico;
    d.des_dt_data = DataDe(abt_dt_abastecimento);
    d.des_tm_hora = HoraAgora();
    d.des_ds_motivo = motivo;
    d.des_ds_justificatica = justificativa;
    d.des_ds_medidas_adotadas = "Reinincio de encerrante";
    d.des_vl_encerrante_inicial =
        Somar(pEncAnterior, Subtrair(Subtrair(litros, abt_vl_encerrante_automacao), 0.001));
    d.des_vl_encerrante_final = 0;
    d.des_fl_situacao = "F";
    abt_cd_descontinuidade = d.DescontinuidadeEstouroEncerrante(pConexao);
  };

  const double leitura = Subtrair(abt_vl_encerrante_automacao, multiplicador);  // as the controller counts
  // A roll-over is recognised only for nozzles that generate a multiplier. Example: multiplier 0,
  // automation 3.0 and litres 5.0 give 5 − 3 = 2 > 0.01, so the multiplier becomes 1 and the
  // automation totalizer becomes 1000003.
  if (bico.bic_bl_gera_multiplicador() && Subtrair(litros, leitura) > 0.01) {
    bico.bic_cd_multiplicador += 1;
    bico.bic_fl_multiplicador_atualizado = "S";
    // The end and start totalizers taken from the controller's count move with it: a row ending
    // at 10 and starting at -10 would be a million litres off its own automation totalizer. A
    // fiscal end totalizer never rolled over and stays.
    if (abt_vl_encerrante_final == abt_vl_encerrante_automacao) {
      abt_vl_encerrante_final = Somar(abt_vl_encerrante_final, kMilhaoDeLitros);
      abt_vl_encerrante_inicial = Somar(abt_vl_encerrante_inicial, kMilhaoDeLitros);
    }
    abt_vl_encerrante_automacao = Somar(abt_vl_encerrante_automacao, kMilhaoDeLitros);
  } else if (Subtrair(litros, abt_vl_encerrante_automacao) > 0.01) {
    descontinuidade("Estouro de encerrante", "Encerrante estrapalou o limite de casas");
  } else if (salto > tolerancia && salto <= limite) {
    tipoInconsistencia = TInconsistencias::_tiSaltoDeEncerrante;
    // The balancing fueling ends where this fueling starts: automation minus litres.
    GravaAbastecimentoSaldo(pConexao, abt_ds_codigo_cbc, abt_vl_preco_unitario,
                            Subtrair(abt_vl_encerrante_automacao, litros), salto);
    GravarLog("[Falha de Abastecimento] Bomba:" + abt_cd_bico + "Litros:" + TextoDecimal(salto));
  } else if (salto > limite || salto < -tolerancia) {
    descontinuidade("Encerrante voltou - troca de placa", "Troca de placa da automação");
    tipoInconsistencia = TInconsistencias::_tiDescontinuidadeDeEncerrante;
    // A second discontinuity ("I") is recorded after the "F" one. Its id is the one
    // abt_cd_descontinuidade keeps.
    abt_cd_descontinuidade = DescontinuidadeEncerrante(pConexao, pEncAnterior);
    const std::string texto = "[SALTO DE ENCERRANTE " + std::to_string(con_cd_limite_descontinuidade) + "]";
    GravarLog(texto + abt_ds_string_full);
    abt_ds_erro = texto;
  }
}

void TAbastecimento::GravaAbastecimentoSaldo(TConexao& pConexao, std::string_view pCodCb, double pPrecoUnitario,
                                             double pEncerrante, double pDiferenca) {
  TAbastecimento saldo;
  saldo.pro_ds_referencia = pro_ds_referencia;
  saldo.pro_ds_referencia_original = pro_ds_referencia_original;
  saldo.abt_cd_pdv = abt_cd_pdv;
  saldo.abt_cd_bico = abt_cd_bico;
  saldo.abt_cd_bomba = abt_cd_bomba;
  saldo.tan_ds_referencia = tan_ds_referencia;
  // The amount of the balancing fueling is litres × price truncated to cents.
  saldo.abt_vl_abastecimento = ValorTruncado(pDiferenca, pPrecoUnitario);
  saldo.abt_vl_quantidade_cbc = 0;
  saldo.abt_vl_preco_unitario = pPrecoUnitario;
  saldo.abt_tm_duracao = "00:00:00";
  saldo.abt_ds_codigo_cbc = std::string(pCodCb);
  saldo.abt_dt_abastecimento = abt_dt_abastecimento;
  saldo.abt_tm_abastecimento = abt_tm_abastecimento;
  // The raw text carries the moment of generation, so it never matches a controller record in the
  // duplicate lookup.
  saldo.abt_ds_string_full = "(Gerado pelo Sistema - " + FormatarDataHoraBr(AgoraDias()) + ")";
  saldo.abt_cd_reg_automacao = 0;
  saldo.abt_cd_funcionario.clear();
  saldo.abt_cd_cliente.clear();
  saldo.abt_ds_erro = "[SALTO ENCERRANTE]";
  saldo.abt_vl_encerrante_automacao = pEncerrante;
  saldo.abt_vl_encerrante_final = pEncerrante;
  saldo.abt_cd_concentrador = abt_cd_concentrador;

  const TConcentrador concentrador = TConcentradorDao(pConexao).Read(abt_cd_concentrador);
  // This changes the current fueling's end totalizer, not the balancing one: the nozzle's fiscal
  // value plus the balancing litres.
  if (concentrador.con_bl_encerrante_fiscal) {
    const double fiscal = Somar(CalcularQuantidadePorValor(saldo.abt_vl_preco_unitario, saldo.abt_vl_abastecimento),
                                abt_vl_encerrante_final);
    if (bico_) bico_->bic_vl_encerrante_fiscal = fiscal;
    abt_vl_encerrante_final = fiscal;
  } else {
    // Without a fiscal totalizer, the current fueling's end goes back to its automation totalizer.
    abt_vl_encerrante_final = abt_vl_encerrante_automacao;
  }
  // Completed like a read fueling, finding the nozzle by its controller code on this fueling's
  // controller and overwriting the litres and totalizers set above as that method does.
  saldo.PreencheAbastecimento(pConexao, false);
  // Stored through the sealed insert. It is not rejected, so the nozzle and tank updates of
  // incluir run for it too.
  TAbastecimentoDao(pConexao).incluir(saldo);
}

int32_t TAbastecimento::DescontinuidadeEncerrante(TConexao& pConexao, double pEncerranteAnterior) {
  TDescontinuidade d;
  // The maker's fuel-book reports read the pump as the fueling's text cut to 3 characters here.
  d.des_cd_bomba = Copiar(abt_cd_bomba, 1, 3);
  d.des_cd_bico = abt_cd_bico;
  d.des_dt_data = DataDe(abt_dt_abastecimento);
  d.des_tm_hora = HoraAgora();
  d.des_vl_encerrante_inicial = pEncerranteAnterior;
  // The end of the reset is the start of this fueling: automation minus litres.
  d.des_vl_encerrante_final = Subtrair(abt_vl_encerrante_automacao, abt_vl_volume_abastecido);
  d.des_fl_situacao = "I";
  // Any fiscal end totalizer is replaced, so the fueling ends on the controller's reading.
  abt_vl_encerrante_final = abt_vl_encerrante_automacao;
  TDescontinuidadeDao(pConexao).incluir(d);
  // Runs after the insert, so the id the insert gave is the one booked and returned.
  d.AlteraEncerrante(pConexao);
  return d.des_cd_descontinuidade;
}

void TAbastecimento::FinalizaPreset(TConexao& pConexao) {
  TPresetDao presets(pConexao);
  // With a blank card-reader id, or no nozzle, the preset is searched by nozzle code.
  const std::string sensor = bico_ ? Trim(bico_->bic_ds_sensor_idf) : std::string();
  TPreset preset = sensor.empty() ? presets.getPresetExecutandoPorBico(abt_cd_bico)
                                  : presets.getPresetExecutandoPorSensor(sensor, bico_->bic_cd_concentrador);
  // Only a preset that was found and is not yet linked to a fueling is closed. It then holds this
  // fueling's id and amount and the situation "R".
  if (preset.idpreset > 0 && preset.codabastecimento <= 0) {
    preset.codabastecimento = abt_cd_abastecimento;
    preset.valor_realizado = abt_vl_abastecimento;
    preset.situacao = "R";
    presets.alterar(preset);
  }
  if (Trim(abt_cd_funcionario).empty() && !Trim(preset.matfuncionario).empty()) {
    abt_cd_funcionario = preset.matfuncionario;
    // Rewriting through alterar also reseals the row with the new attendant.
    TAbastecimentoDao(pConexao).alterar(*this);
  }
}

}  // namespace vorzo
