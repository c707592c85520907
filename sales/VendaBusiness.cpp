/*
 * Turns a staged mobile sale into a stored sale and keeps the staged sale in step with it.
 * gerarVendaPorVendaMobile runs the steps in order: it inserts the header, writes the items with
 * their fuelings and stock moves, then the payment lines with their notes and card receivables,
 * then updates the header, reserves an NFC-e number and builds the complementary text. The object
 * either owns its PDV context or borrows the caller's, and every DAO works on that context's
 * connection. gerarItensVendaMobile records the generated sale's code and each item's product key
 * in vPedidoGerado and vChavesDosItens. getInfComplementar reads them back so the tax lines use
 * the products the items were made from. The object also re-prices staged items, prints the
 * promissory note and frees a cancelled staged sale's fuelings.
 */
#include "sales/VendaBusiness.hpp"

#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "forecourt/AbastecimentoDao.hpp"
#include "forecourt/NaoFiscal.hpp"
#include "framework/Aplicacao.hpp"
#include "framework/Banco.hpp"
#include "framework/Calendario.hpp"
#include "framework/DataHora.hpp"
#include "records/Empresa.hpp"
#include "framework/Erro.hpp"
#include "framework/JsonLeitor.hpp"
#include "framework/Log.hpp"
#include "framework/Numeros.hpp"
#include "framework/Texto.hpp"
#include "framework/UtilsList.hpp"
#include "framework/ValorExato.hpp"
#include "platform/ImpressoraPos.hpp"
#include "records/Caixa.hpp"
#include "records/ContextoPdv.hpp"
#include "records/Funcionario.hpp"
#include "records/Pdv.hpp"
#include "records/Produto.hpp"
#include "sales/Administradora.hpp"
#include "sales/Nfce.hpp"
#include "sales/Nota.hpp"
#include "sales/NotaPromissoria.hpp"
#include "sales/Prazo.hpp"
#include "sales/Tributos.hpp"
#include "sales/VendaItem.hpp"
#include "sales/VendaPrazo.hpp"

namespace vorzo {

namespace {

// Line end used after every line of the complementary text, including the lines inside the tax
// block.
constexpr const char* kCrlf = "\r\n";
// Written into the protocol, key, reason and XML of a reserved NFC-e row that has not been
// transmitted yet.
constexpr const char* kNaoEnviada = "NÃO ENVIADA";

// Drops the time part of a day-count value, e.g. 45000.75 gives the date 45000.
TDate SoData(double dias) { return TDate{std::floor(dias)}; }

// A stored amount as an exact value.
ValorExato X(double valor) { return ValorExato(C(valor)); }

// A staged quantity that a price can be divided by.
void ExigirQuantidade(const TVendaMobileItem& item, int32_t vendaMobile) {
  // A quantity that is NaN, infinite or zero cannot divide a price, so the method throws an Erro
  // naming the item, its product and the staged sale.
  if (std::isfinite(item.vmi_vl_quantidade) && item.vmi_vl_quantidade != 0) return;
  throw Erro("O item " + std::to_string(item.vmi_cd_venda_mobile_item) + " (produto " +
             std::to_string(item.vmi_cd_produto) + ") da venda móvel " + std::to_string(vendaMobile) +
             " tem quantidade inválida: " + TextoDecimal(item.vmi_vl_quantidade) + ".");
}

}  // namespace

// Builds a context for this connection and PDV code and hands its ownership to the next
// constructor.
TVendaBusiness::TVendaBusiness(TConexao& pConexao, int32_t pCodPdv)
    : TVendaBusiness(std::make_unique<TContextoPdv>(pConexao, pCodPdv)) {}

// vContexto points at the owned context, so the object keeps that context alive for its own
// lifetime.
TVendaBusiness::TVendaBusiness(std::unique_ptr<TContextoPdv> pProprio)
    : vContextoProprio(std::move(pProprio)), vContexto(vContextoProprio.get()), Conexao(vContexto->Conexao()) {
  Iniciar();
}

// Borrows the caller's context, which must outlive this object.
TVendaBusiness::TVendaBusiness(TContextoPdv& pContexto) : vContexto(&pContexto), Conexao(pContexto.Conexao()) {
  Iniciar();
}

// Needs vContexto and Conexao set first; every helper and configuration is built from that
// context.
void TVendaBusiness::Iniciar() {
  vConfigpistaNfce = std::make_unique<TConfigPistaNfce>(vContexto->Nfce());
  vConfigpistaSat = std::make_unique<TConfigPistaSat>(vContexto->Sat());
  vConfigPistaPDV = std::make_unique<TConfigPistaPDV>(vContexto->Geral());
  vNaoFiscalBusiness =
      std::make_unique<TNaoFiscalBusiness>(Conexao, vContexto->NaoFiscalDoIni(), vContexto->Empresa());
  vDevice = vContexto->NaoFiscal().getDevice();
  vVendaDao = std::make_unique<TVendaDao>(Conexao);
}

TCaixa TVendaBusiness::CaixaPorNumero(int32_t numero) {
  // Only a shift the call has already read: reading the open one here would be a read more.
  if (vContexto->CaixaLido() && vContexto->CaixaAberto().cai_cd_caixa_referencia == numero && numero != 0) {
    return vContexto->CaixaAberto();
  }
  // A shift number of 0, a different number, or no shift read yet makes the method read the shift
  // from the table by its reference.
  return TCaixaDao(Conexao).readReferencia(numero);
}

TVendaBusiness::~TVendaBusiness() = default;

// NFC-e takes precedence when both NFC-e and SAT are configured; the result is empty when neither
// is.
std::string TVendaBusiness::getModeloDocumento() const {
  if (vConfigpistaNfce->usaNfce) return "65";
  if (vConfigpistaSat->usaSat) return "59";
  return "";
}

int32_t TVendaBusiness::ReferenciaPdvInteira(const std::string& referencia) const {
  // Accepts the whole int32 range; text such as "12A" or a value out of range throws an Erro.
  const auto numero = LerInteiro(referencia, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max());
  if (!numero) throw Erro("A referência do PDV \"" + referencia + "\" não é um número inteiro.");
  return static_cast<int32_t>(*numero);
}

std::optional<TVenda> TVendaBusiness::gerarVendaPorVendaMobile(TVendaMobile& pVendaMobile) {
  // Nothing is written when no fiscal document is configured: the method logs the error and
  // answers no sale.
  if (!vConfigpistaNfce->usaNfce && !vConfigpistaSat->usaSat) {
    GravarLog("Erro: Nfce/Sat não configurado");
    return std::nullopt;
  }
  TVenda venda = gerarCabecalhoVendaMobile(pVendaMobile);
  // Must come before the payments: gerarPagamentosVendaMobile links the payment lines to this code
  // through vmo_cd_venda_referencia.
  pVendaMobile.vmo_cd_venda_referencia =
      static_cast<int32_t>(TextoParaInteiro(Trim(venda.ven_ds_referencia), std::numeric_limits<int32_t>::min(),
                                            std::numeric_limits<int32_t>::max()));
  gerarItensVendaMobile(pVendaMobile, venda);

  // Filled by the payments, e.g. "001" when everything is paid in cash and "004" for mixed terms.
  std::string prazo;
  gerarPagamentosVendaMobile(pVendaMobile, venda, prazo);
  venda.ven_ds_prazo = prazo;
  vVendaDao->alterar(venda);

  if (vConfigpistaNfce->usaNfce) {
    // An NFC-e sale takes its reserved number as its coupon; a SAT sale keeps the coupon the
    // header gave it.
    venda.ven_ds_cupom = std::to_string(reservarNumeroNfce(venda));
    venda.ven_fl_cancelada = "";
  }
  // Formats 32 columns. getInfComplementar reads the sale back by its code, which works because
  // the header was already inserted. The tax block is added only for NFC-e.
  venda.ven_tx_inf_complementar = getInfComplementar(32, venda.ven_ds_referencia, Conexao, vConfigpistaNfce->usaNfce);
  vVendaDao->alterar(venda);
  // As a read of the row would give it (the complementary text's trailing blanks and line end
  // trimmed, the times to the second): the NFC-e and the note are made from the sale as stored.
  vVendaDao->ComoLida(venda);
  return venda;
}

TVenda TVendaBusiness::gerarCabecalhoVendaMobile(const TVendaMobile& pVendaMobile) {
  // One clock reading is used for both the time of day and the timestamp, so the two always agree.
  const double agora = AgoraDias();
  TVenda venda;
  venda.ven_ds_referencia = vVendaDao->getProximoReferencia();
  venda.ven_vl_venda = ArredondarPorTexto(pVendaMobile.vmo_vl_venda, 2);
  venda.ven_dt_fiscal = SoData(pVendaMobile.vmo_dt_venda.dias);
  // Keeps only the fraction of the day, e.g. 45000.5 gives 0.5, which is noon.
  venda.ven_tm_venda = TTime{agora - std::floor(agora)};
  venda.ven_cd_pdv_gerou_venda = pVendaMobile.vmo_cd_pdv;
  venda.ven_ds_placa = pVendaMobile.vmo_ds_placa;
  venda.ven_cd_km = pVendaMobile.vmo_cd_km;
  venda.cli_ds_referencia = pVendaMobile.vmo_ds_cliente_referencia;
  venda.ven_ds_modelo = getModeloDocumento();
  // A provisional term; gerarVendaPorVendaMobile replaces it with the term the payments choose.
  venda.ven_ds_prazo = "004";
  venda.ven_fl_situ_fiscal = "N";
  venda.ven_fl_pedido_finalizado = "S";
  venda.ven_fl_cancelada = "";
  venda.ven_fl_tipo = "N";
  venda.ven_ts_venda = TDateTime{agora};
  venda.ven_fl_integracao_marka = "N";
  venda.ven_ds_uuid = GerarGuid();
  // The shift supplies the shift name, the PDV and the movement date that the items and
  // receivables copy later.
  const TCaixa caixa = CaixaPorNumero(pVendaMobile.vmo_cd_caixa);
  venda.ven_ds_turno = caixa.cai_ds_turno;
  venda.ven_ds_pdv = caixa.cai_ds_pdv;
  venda.ven_dt_movimento = caixa.cai_dt_movimento;
  venda.fun_ds_referencia = vContexto->FuncionarioPorChave(pVendaMobile.vmo_cd_funcionario).fun_ds_referencia;
  // Inserted at once, so the sale code exists before the items and payments that refer to it.
  vVendaDao->incluir(venda);
  return venda;
}

void TVendaBusiness::gerarItensVendaMobile(const TVendaMobile& pVendaMobile, const TVenda& pVenda) {
  // Uses the context's PDV when the staged sale came from this PDV, and otherwise reads that PDV.
  const TPdv pdv = pVendaMobile.vmo_cd_pdv == vContexto->CodigoPdv() ? vContexto->Pdv()
                                                                      : TPdvDao(Conexao).Read(pVendaMobile.vmo_cd_pdv);
  const std::vector<TVendaMobileItem> itens = TVendaMobileItemDao(Conexao).getItens(pVendaMobile.vmo_cd_venda_mobile);
  TVendaItemDao vendaItens(Conexao);
  TAbastecimentoDao abastecimentos(Conexao);
  TProdutosDaVenda& produtos = vContexto->Produtos();
  {
    std::vector<int32_t> chaves;
    for (const TVendaMobileItem& staged : itens) chaves.push_back(staged.vmi_cd_produto);
    // Reads all the staged products by key in one call ahead of the loop's lookups by key.
    produtos.LerChaves(chaves);
  }
  // Each item as the staged one gives it, with its fueling marked sold; the items then go in
  // together, after them each fueling is stored, item by item, and then the items' stock moves.
  std::vector<TVendaItem> linhas;
  std::vector<std::optional<TAbastecimento>> vendidos;
  int32_t sequencia = 0;
  for (const TVendaMobileItem& staged : itens) {
    ExigirQuantidade(staged, pVendaMobile.vmo_cd_venda_mobile);
    TVendaItem item;
    item.ven_ds_referencia = pVenda.ven_ds_referencia;
    // Sequences start at 1 and follow the order of the staged items.
    item.vei_cd_sequencia = ++sequencia;
    item.vei_vl_quantidade = staged.vmi_vl_quantidade;
    item.vei_vl_preco_unitario = staged.vmi_vl_unitario;
    item.vei_vl_preco_bruto = staged.vmi_vl_unitario;
    // Computed in Currency: a value of 100.00 with 2.00 surcharge and 5.00 discount gives 97.00.
    item.vei_vl_item = (C(staged.vmi_vl_item) + (C(staged.vmi_vl_acrescimo) - C(staged.vmi_vl_desconto))).ParaDouble();
    item.vei_cd_abastecimento = staged.vmi_cd_abastecimento;
    item.vei_vl_desconto = staged.vmi_vl_desconto;
    item.vei_vl_acrescimo = staged.vmi_vl_acrescimo;
    // The unit fiscal price is rounded half-up to 3 places, e.g. 100.00 over a quantity of 3 gives
    // 33.333.
    item.vei_vl_fiscal = ArredondarMeioAcimaExato(X(staged.vmi_vl_item) / X(item.vei_vl_quantidade), 3).ParaDouble();
    item.vei_vl_subtotal_fiscal = staged.vmi_vl_item;
    item.vei_vl_desconto_fiscal = item.vei_vl_desconto;
    item.vei_vl_acrescimo_fiscal = item.vei_vl_acrescimo;
    item.vei_fl_inforlub = "N";
    item.vei_ds_funcionario = pVenda.fun_ds_referencia;

    std::optional<TAbastecimento> vendido;
    // Only codes of 1 or more name a fueling.
    if (staged.vmi_cd_abastecimento >= 1) {
      TAbastecimento abastecimento = abastecimentos.Read(staged.vmi_cd_abastecimento);
      abastecimento.abt_fl_imprimiu = "S";
      // Stores the PDV reference as an integer in text, so "07" becomes "7". A reference that is
      // not an integer throws before any item is written.
      abastecimento.abt_fl_tipo = std::to_string(ReferenciaPdvInteira(pdv.pdv_ds_referencia));
      abastecimento.ven_ds_referencia = pVenda.ven_ds_referencia;
      item.bic_ds_referencia = abastecimento.abt_cd_bico;
      item.vei_vl_encerrante = abastecimento.abt_vl_encerrante_final;
      // Kept at the same index as its item and saved only after the items have been inserted.
      vendido = std::move(abastecimento);
    }

    const TProduto& produto = produtos.PorChave(staged.vmi_cd_produto);
    item.vei_ds_cst = produto.pti_ds_cst_saida;
    item.vei_vl_pr_icms = produto.pti_vl_pr_icms_saida;
    item.vei_vl_preco_custo = produto.pun_vl_preco_custo;
    // The row's own code: the one kept of a six-character code may name another product.
    item.pro_ds_referencia = produto.CodigoGravado();
    item.vei_cd_produto = produto.pro_cd_produto;
    item.vei_ds_cfop = produto.pro_ds_cfop_saida;

    item.vei_ds_turno = pVenda.ven_ds_turno;
    item.vei_dt_movimento = pVenda.ven_dt_movimento;
    item.vei_dt_fiscal = pVenda.ven_dt_fiscal;
    item.vei_cd_estoque = pdv.pdv_cd_estoque;
    linhas.push_back(std::move(item));
    vendidos.push_back(std::move(vendido));
  }

  // getInfComplementar uses these to find, for this sale only, the product key each item sequence
  // was built from.
  vPedidoGerado = pVenda.ven_ds_referencia;
  vChavesDosItens.clear();
  for (const TVendaItem& item : linhas) vChavesDosItens[item.vei_cd_sequencia] = item.vei_cd_produto;
  // The fueling table accepts a sold fueling only once the item that took it exists.
  vendaItens.incluirVarios(linhas);
  {
    std::vector<std::string> codigos;
    for (const TVendaItem& item : linhas) codigos.push_back(item.pro_ds_referencia);
    // Reads the items' products by code ahead of the stock update, which receives the same product
    // cache.
    produtos.LerCodigos(codigos);
  }
  std::vector<TMovimentoEstoque> movimentos;
  for (size_t i = 0; i < linhas.size(); ++i) {
    // linhas and vendidos have equal length, so index i pairs each item with its own fueling, if
    // it has one.
    if (vendidos[i]) abastecimentos.alterar(*vendidos[i]);
    const TVendaItem& item = linhas[i];
    movimentos.push_back(
        {item.pro_ds_referencia, item.vei_cd_produto, false, item.vei_vl_quantidade, item.vei_cd_estoque});
  }
  TProdutoDao(Conexao).atualizaEstoque(movimentos, produtos);
}

void TVendaBusiness::gerarPagamentosVendaMobile(const TVendaMobile& pVendaMobile, const TVenda& pVenda,
                                                std::string& pPrazo) {
  // Starts empty so the first counted payment line sets the term.
  pPrazo.clear();
  std::vector<TVendaMobileTransacao> transacoes =
      TVendaMobileTransacaoDao(Conexao).getItens(pVendaMobile.vmo_cd_venda_mobile);
  TAdministradoraDao administradoras(Conexao);
  TVendaPrazoDao linhas(Conexao);
  TCartaoDao cartoes(Conexao);
  // This is the sale code that gerarVendaPorVendaMobile stored on the staged sale.
  const std::string codigoVenda = std::to_string(pVendaMobile.vmo_cd_venda_referencia);
  const bool tefSitef = vConfigPistaPDV->TEF_TIPOTEF == "SITEF" && vConfigPistaPDV->UsaTef;

  for (TVendaMobileTransacao& t : transacoes) {
    TVendaPrazo linha;
    linha.vep_vl_valor(t.vmc_vl_transacao);
    linha.vep_ds_pedido_referencia = codigoVenda;
    linha.vep_dt_venda_prazo = SoData(pVendaMobile.vmo_dt_venda.dias);
    const int32_t tipo = t.vmc_cd_tipo_transacao;
    // Types 1 and 2 are cards, 3 is cash and 6 is notes. A line of any other type is still
    // inserted, but with no type or term, and it does not affect the sale's term.
    const bool cartao = tipo == 1 || tipo == 2;
    if (cartao) {
      linha.vep_ds_tipo = t.vmc_fl_tipo == "C" ? "CARTÃO CREDITO" : "CARTÃO DEBITO";
      linha.vep_ds_prazo_referencia = "011";
      linha.vep_ds_administradora_referencia =
          administradoras.getCodigoBandeiraAdministradoraLio(t.vmc_fl_tipo, t.vmc_tx_bandeira, t.adm_cd_gestora);
    } else if (tipo == 3) {
      linha.vep_ds_tipo = "DINHEIRO";
      linha.vep_ds_prazo_referencia = "001";
    } else if (tipo == 6) {
      // Reads the staged sale's term and files a receivable note due by that term, counted from
      // the sale's movement date.
      const TPrazo prazo = TPrazoDao(Conexao).Read(pVendaMobile.vmo_ds_prazo);
      TNota nota;
      nota.not_ds_venda_referencia = pVenda.ven_ds_referencia;
      nota.not_dt_movimento = pVenda.ven_dt_movimento;
      nota.not_ds_cliente_referencia = pVendaMobile.vmo_ds_cliente_referencia;
      nota.not_vl_valor = t.vmc_vl_transacao;
      nota.not_ds_tipo = "VENDA";
      nota.not_ds_referencia_funcionario = pVenda.fun_ds_referencia;
      nota.not_ds_turno = pVenda.ven_ds_turno;
      nota.not_ds_referencia_pdv = pVenda.ven_ds_pdv;
      // The coupon is copied as the header holds it at this point, before any NFC-e number is
      // reserved.
      nota.not_ds_cupom = pVenda.ven_ds_cupom;
      nota.not_cd_tipocf = 0;
      nota.not_ds_prazo_referencia = pVendaMobile.vmo_ds_prazo;
      nota.not_dt_Vencimento = prazo.get_data_vencimento(pVenda.ven_dt_movimento, Conexao);
      TNotaDao(Conexao).incluir(nota);
      linha.vep_ds_prazo_referencia = prazo.pra_ds_referencia;
      linha.vep_ds_tipo = "NOTAS";
    }
    // The first counted line sets the term and any different one turns it into "004": cash "001"
    // then card "011" gives "004", while two cash lines keep "001".
    if (cartao || tipo == 3 || tipo == 6) {
      if (pPrazo.empty()) {
        pPrazo = linha.vep_ds_prazo_referencia;
      } else if (pPrazo != linha.vep_ds_prazo_referencia) {
        pPrazo = "004";
      }
    }
    // The receivables below take linha.vep_cd_venda_prazo_referencia after this insert.
    linhas.incluir(linha);
    if (!cartao) continue;

    // A missing or negative instalment count counts as one; only the local copy of the transaction
    // is changed.
    if (t.vmc_cd_parcela < 1) t.vmc_cd_parcela = 1;
    const int32_t parcelas = t.vmc_cd_parcela;
    // The remainder goes on the last instalment: the receivables add up to the payment exactly.
    Currency restante = C(t.vmc_vl_transacao);
    // The instalments before the last are rounded to 2 places. 100.00 in 3 instalments gives
    // 33.33, 33.33 and then 100.00 − 66.66 = 33.34.
    for (int32_t i = 1; i <= parcelas; ++i) {
      TCartao recebivel;
      // API-generated transactions, and any transaction when TEF is not SiTef, use the Lio brand
      // lookup; the rest use the TEF lookup.
      if (t.vmc_bl_gerada_api || !tefSitef) {
        recebivel.adm_ds_referencia(
            administradoras.getCodigoBandeiraAdministradoraLio(t.vmc_fl_tipo, t.vmc_tx_bandeira, t.adm_cd_gestora));
      } else {
        recebivel.adm_ds_referencia(administradoras.getCodigoBandeiraAdministradoraTef(t.vmc_fl_tipo, t.vmc_tx_bandeira));
      }
      recebivel.car_ds_cli_referencia = pVendaMobile.vmo_ds_cliente_referencia;
      const TCaixa caixa = CaixaPorNumero(pVendaMobile.vmo_cd_caixa);
      recebivel.car_ds_pdv_referencia = caixa.cai_ds_pdv;
      recebivel.car_ds_turno = caixa.cai_ds_turno;
      recebivel.car_dt_movimento = caixa.cai_dt_movimento;
      const TAdministradora administradora = administradoras.readReferencia(recebivel.adm_ds_referencia());
      // Each instalment i of parcelas gets its own due date from the administrator.
      recebivel.car_dt_bom_para = administradora.getBomParaParcela(recebivel.car_dt_movimento, Conexao, i, parcelas);
      recebivel.car_ds_venda_referencia = pVenda.ven_ds_referencia;
      // Prefers the acquirer's NSU and falls back to the transaction NSU when that one is empty.
      recebivel.car_ds_autorizacao = t.vmc_cd_nsu_autorizadora.empty() ? t.vmc_cd_nsu : t.vmc_cd_nsu_autorizadora;
      if (i < parcelas) {
        const Currency parcela = R2(X(t.vmc_vl_transacao) / ValorExato::DeInteiro(parcelas));
        recebivel.car_vl_cartao = parcela.ParaDouble();
        restante -= parcela;
      } else {
        recebivel.car_vl_cartao = restante.ParaDouble();
      }
      recebivel.car_ts_tef = t.vmc_ts_transacao;
      recebivel.car_bl_pago_lio = t.vmc_bl_pago_lio;
      recebivel.car_fl_tipo_inclusao = "O";
      recebivel.car_cd_venda_prazo = linha.vep_cd_venda_prazo_referencia;
      cartoes.incluir(recebivel);
    }
  }
}

int32_t TVendaBusiness::reservarNumeroNfce(const TVenda& pVenda) {
  // A series that is not an integer from 0 up, such as "" or "A1", falls back to series 1.
  const auto serie = LerInteiro(vConfigpistaNfce->NFCE_SERIE, 0, std::numeric_limits<int32_t>::max());
  TNfce nfce;
  nfce.nfc_fl_tolvani = "N";
  nfce.nfc_cd_pedido = pVenda.ven_ds_referencia;
  nfce.nfc_dt_recibo = TDate{AgoraDias()};
  nfce.nfc_ds_protocolo = kNaoEnviada;
  nfce.nfc_ds_chave = kNaoEnviada;
  nfce.nfc_tx_motivo = kNaoEnviada;
  nfce.setNfc_ds_xml(kNaoEnviada);
  nfce.nfc_fl_status = "N";
  nfce.nfc_cd_serie = serie ? static_cast<int32_t>(*serie) : 1;
  TNfceDao dao(Conexao);
  // The number is taken for the series and the row is inserted at once as not sent.
  nfce.nfc_cd_nota = dao.getNumeroNfce(nfce.nfc_cd_serie);
  dao.incluir(nfce);
  return nfce.nfc_cd_nota;
}

std::string TVendaBusiness::getInfComplementar(int32_t pNumeroColunas, std::string_view pNumeroPedido,
                                               TConexao& pConexao, bool pInformarTributos) {
  const TVenda venda = TVendaDao(pConexao).Read(pNumeroPedido);
  std::string texto;
  auto linha = [&texto, pNumeroColunas](const std::string& conteudo) {
    texto += PreencherDireita(conteudo, " ", pNumeroColunas) + kCrlf;
  };
  if (pInformarTributos) {
    ValorExato federal, estadual, municipal;
    const ValorExato cem = ValorExato::DeInteiro(100);
    // On the call's connection the sale's products are the ones the items were made from.
    TProdutosDaVenda produtosAvulsos(pConexao);
    // On the object's own connection the context's product cache is shared; another connection
    // gets a fresh one.
    TProdutosDaVenda& produtos = &pConexao == &Conexao ? vContexto->Produtos() : produtosAvulsos;
    TIBPTDao ibpt(pConexao);
    // Each product and each NCM's shares read once, however many items share them.
    std::map<std::pair<int32_t, std::string>, std::string> ncmDoProduto;
    std::map<std::string, TIBPT> porNcm;
    TVendaItemDao vendaItens(pConexao);
    std::vector<TVendaItem> itens = vendaItens.getItens(venda.ven_ds_referencia);
    // The NCM of the product each item was sold by: another product may share its code.
    if (!vPedidoGerado.empty() && venda.ven_ds_referencia == vPedidoGerado) {
      for (TVendaItem& item : itens) {
        if (const auto it = vChavesDosItens.find(item.vei_cd_sequencia); it != vChavesDosItens.end())
          item.vei_cd_produto = it->second;
      }
    } else {
      vendaItens.LerChavesDosProdutos(itens);
    }
    for (const TVendaItem& item : itens) {
      const auto qual = std::make_pair(item.vei_cd_produto, item.pro_ds_referencia);
      auto produto = ncmDoProduto.find(qual);
      if (produto == ncmDoProduto.end()) {
        const TProduto* lido = item.vei_cd_produto > 0 ? &produtos.PorChave(item.vei_cd_produto) : nullptr;
        // When the key is 0 or finds no product (code 0), the lookup falls back to the product's
        // code.
        if (lido == nullptr || lido->pro_cd_produto == 0) lido = &produtos.PorCodigo(item.pro_ds_referencia);
        produto = ncmDoProduto.emplace(qual, lido->pro_ds_ncm).first;
      }
      auto lidas = porNcm.find(produto->second);
      // Each NCM's shares are read once and then reused for every later item with that NCM.
      if (lidas == porNcm.end()) lidas = porNcm.emplace(produto->second, ibpt.Read(produto->second)).first;
      const TIBPT& aliquotas = lidas->second;
      // Sums are kept exact, e.g. 50.00 at 13.45% adds 6.725, and rounding happens only at the
      // end.
      federal = federal + X(item.vei_vl_item) * X(aliquotas.ibpt_vl_pr_nacional) / cem;
      estadual = estadual + X(item.vei_vl_item) * X(aliquotas.ibpt_vl_pr_estadual) / cem;
      municipal = municipal + X(item.vei_vl_item) * X(aliquotas.ibpt_vl_pr_municipal) / cem;
    }
    const TEmpresa empresa = &pConexao == &Conexao ? vContexto->Empresa() : TEmpresaDao(pConexao).Read(0);
    // The mask's half-up rounding, taken on the exact sums.
    const auto valor = [](const ValorExato& soma) {
      // Rounding the sum, not each item, matters: two shares of 0.005 give 0.01 rather than 0.02.
      return FormatarMascara("##0.00", ArredondarMeioAcimaExato(soma, 2));
    };
    const std::string bloco = "Trib aprox: Federal:R$" + valor(federal) + kCrlf + "Estadual:R$" + valor(estadual) +
                              kCrlf + "Municipal:R$" + valor(municipal) + kCrlf + "Fonte: IBPT." +
                              empresa.unn_ds_versao_ibpt;
    // The tax block holds its own CRLFs and is padded to three line widths, 96 characters at 32
    // columns.
    texto += PreencherDireita(bloco, " ", 3 * pNumeroColunas) + kCrlf;
  }
  if (!venda.ven_ds_ordem_abastecimento.empty()) linha("ORDEM...:" + venda.ven_ds_ordem_abastecimento);
  if (!venda.ven_ds_placa.empty()) linha("PLACA...:" + venda.ven_ds_placa);
  // The km appears only when it is positive; 0 leaves the line out.
  if (venda.ven_cd_km > 0) linha("KM...:" + TextoDecimal(venda.ven_cd_km));
  // The observation goes in as it stands, without padding.
  if (!venda.ven_tx_observacao.empty()) texto += venda.ven_tx_observacao + kCrlf;
  const std::string operador = &pConexao == &Conexao
                                   ? vContexto->FuncionarioPorReferencia(venda.fun_ds_referencia).fun_ds_funcionario
                                   : TFuncionarioDao(pConexao).ReadReferencia(venda.fun_ds_referencia).fun_ds_funcionario;
  // The operator is looked up through the context on the same connection, or through a fresh read
  // on another.
  linha("OPERADOR: " + operador);
  if (venda.ven_fl_autorizado_biometria == "S") linha("Autorizado por assinatura biométrica");
  return texto;
}

double TVendaBusiness::atualizarVendaMobileItem(int32_t pVendaMobile, std::string_view pPacoteItens) {
  std::string motivo;
  // Throws unless the package is a JSON object. Its "ITENS" array lists each change.
  const std::optional<JsonNo> pacote = JsonLeitor::parse(pPacoteItens, &motivo);
  if (!pacote || !pacote->isObjeto()) throw Erro("O pacote de itens não é um objeto JSON válido. " + motivo);
  const std::vector<TVendaMobileItem> itens = TUtilsList<TVendaMobileItem>::loadFromJson(*pacote, "ITENS");
  TVendaMobileItemDao dao(Conexao);
  Currency total;
  for (const TVendaMobileItem& pacoteItem : itens) {
    // A staged item is matched by its fueling when the package gives one, and by its product
    // otherwise.
    TVendaMobileItem item = pacoteItem.vmi_cd_abastecimento > 0
                                ? dao.getItemPorAbastecimento(pVendaMobile, pacoteItem.vmi_cd_abastecimento)
                                : dao.getItemPorProduto(pVendaMobile, pacoteItem.vmi_cd_produto);
    // The new value is the stored value plus the package's surcharge minus its discount, e.g.
    // 50.00 with a 5.00 discount gives 45.00.
    const Currency valor = C(item.vmi_vl_item) + C(pacoteItem.vmi_vl_acrescimo) - C(pacoteItem.vmi_vl_desconto);
    item.vmi_vl_item = valor.ParaDouble();
    // The unit price is recomputed only when the adjustments do not sum to zero, e.g. 45.00 over
    // quantity 2 gives 22.500.
    if (C(pacoteItem.vmi_vl_desconto) + C(pacoteItem.vmi_vl_acrescimo) != Currency()) {
      ExigirQuantidade(item, pVendaMobile);
      item.vmi_vl_unitario = ArredondarMeioAcimaExato(ValorExato(valor) / X(item.vmi_vl_quantidade), 3).ParaDouble();
    }
    // The adjustments are now part of the value, so they are cleared so they cannot be applied a
    // second time.
    item.vmi_vl_acrescimo = 0;
    item.vmi_vl_desconto = 0;
    total += valor;
    dao.alterar(item);
  }
  GravarLog("Novo Valor Venda Mobile" + TextoDecimal(total.ParaDouble()));
  // The returned total is the sum of the new values of the changed items only.
  return total.ParaDouble();
}

bool TVendaBusiness::ImprimeNotaPromissoria(const TVenda& pVenda, bool pSegundaVia) {
  // Passes the connection, the PDV settings and the non-fiscal printer logic to the shared
  // printing routine.
  return vorzo::ImprimeNotaPromissoria(Conexao, pVenda, pSegundaVia, *vConfigPistaPDV, *vNaoFiscalBusiness);
}

bool TVendaBusiness::cancelarVendaPorVendaMobile(const TVendaMobile& pVendaMobile) {
  const std::vector<TVendaMobileItem> itens = TVendaMobileItemDao(Conexao).getItens(pVendaMobile.vmo_cd_venda_mobile);
  const TPdv pdv = TPdvDao(Conexao).Read(pVendaMobile.vmo_cd_pdv);
  TAbastecimentoDao abastecimentos(Conexao);
  for (const TVendaMobileItem& item : itens) {
    // Items without a fueling code of 1 or more have nothing reserved and are skipped.
    if (item.vmi_cd_abastecimento < 1) continue;
    // Reservations are freed under the PDV's integer reference; a reference that is not an integer
    // throws.
    abastecimentos.LimparAbastecimentosReservados(item.vmi_cd_abastecimento, ReferenciaPdvInteira(pdv.pdv_ds_referencia));
  }
  // Answers true whenever no error was thrown.
  return true;
}

}  // namespace vorzo
