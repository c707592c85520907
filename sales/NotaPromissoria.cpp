#include "sales/NotaPromissoria.hpp"

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "forecourt/NaoFiscal.hpp"
#include "framework/Banco.hpp"
#include "framework/DataHora.hpp"
#include "framework/Numeros.hpp"
#include "framework/Texto.hpp"
#include "framework/ValorExato.hpp"
#include "records/ConfigPista.hpp"
#include "records/Funcionario.hpp"
#include "records/Produto.hpp"

namespace vorzo {

namespace {

constexpr std::string_view kReimpressao = "REIMPRESSÃO";
constexpr std::string_view kQuebra = "\r\n";

std::string Pad(std::string_view texto, int tamanho) { return CompletarDireita(texto, " ", tamanho); }

// An exact value rounded half away from zero to cents, as money prints.
Currency Centavos(const ValorExato& v) {
  using I = ValorExato::Inteiro;
  const I n = v.Numerador() * 100;
  const I d = v.Denominador();
  I q = n / d;
  const I resto = n % d;
  if (2 * (resto < 0 ? -resto : resto) >= d) q += n < 0 ? -1 : 1;
  return Currency::DeDezMilesimos(static_cast<std::int64_t>(q * 100));
}

class Layout {
 public:
  explicit Layout(int colunas) : c_(colunas) {}

  void Linha(std::string texto) { linhas_.push_back(std::move(texto)); }
  void Centro(std::string_view texto) { Linha(Centralizar(texto, c_)); }
  void Cheia(std::string_view texto) { Linha(Pad(texto, c_)); }
  void Regua() { Linha(Replicar("-", c_)); }
  // The label, then the amount in the money format, together two short of the width.
  void Valor(std::string_view rotulo, Currency valor) {
    const std::string m = FormatarMoeda(valor);
    Linha(Pad(rotulo, c_ - 2 - static_cast<int>(ContarCaracteres(m))) + m);
  }
  // "CLIENTE.:" with the code and the first 33 characters of the name; the name's next 30
  // characters, when there are any, on a second line under the name.
  void Cliente(std::string_view codigo, std::string_view nome) {
    const std::string n = Trim(nome);
    Cheia("CLIENTE.:" + std::string(codigo) + "-" + Copiar(n, 1, 33));
    const std::string resto = Trim(Copiar(n, 34, 30));
    if (!resto.empty()) Linha(std::string(9, ' ') + Pad(resto, c_ - 9));
  }

  std::vector<std::string> Linhas() && { return std::move(linhas_); }

 private:
  int c_;
  std::vector<std::string> linhas_;
};

}  // namespace

TDadosNotaPromissoria LerDadosNotaPromissoria(TConexao& conexao, const TVenda& pVenda) {
  TDadosNotaPromissoria d;
  d.venda = pVenda;
  TClienteDao clientes(conexao);
  d.cliente = clientes.RetornaClienteObj(pVenda.cli_ds_referencia);

  TVendaItemDao itens(conexao);
  TProdutoDao produtos(conexao);
  std::vector<TVendaItem> daVenda = itens.getItens(pVenda.ven_ds_referencia);
  // The product each item was sold by: another product may share its code.
  itens.LerChavesDosProdutos(daVenda);
  for (TVendaItem& item : daVenda) {
    TProduto produto = item.vei_cd_produto > 0 ? produtos.ReadIDQ(item.vei_cd_produto) : TProduto();
    if (produto.pro_cd_produto == 0) produto = produtos.ReadReferencia(item.pro_ds_referencia);
    d.itens.push_back({std::move(item), produto.pro_ds_produto(), produto.pro_fl_tipo()});
  }

  TNotaDao notas(conexao);
  d.vencimentos = notas.readPorVendaECliente(pVenda.ven_ds_referencia, pVenda.cli_ds_referencia);
  TVendaDao vendas(conexao);
  if (pVenda.ven_cd_km > 0) d.kmAnterior = vendas.GetKmAnteriorVeiculo(pVenda.ven_ds_placa, pVenda.ven_ds_referencia);
  if (pVenda.vmo_cd_motorista > 0) {
    TClienteMotoristaDao motoristas(conexao);
    d.motorista = motoristas.Read(pVenda.vmo_cd_motorista).cmo_ds_motorista;
  }
  TFuncionarioDao funcionarios(conexao);
  d.operador = funcionarios.ReadReferencia(pVenda.fun_ds_referencia).fun_ds_funcionario;
  return d;
}

std::vector<std::string> LinhasNotaPromissoria(const TDadosNotaPromissoria& dados,
                                               const TOpcoesNotaPromissoria& opcoes) {
  const TVenda& v = dados.venda;
  const TCliente& cli = dados.cliente;
  const int c = opcoes.colunas;
  Layout l(c);

  if (opcoes.segundaVia) l.Centro(kReimpressao);
  l.Centro("NOTA PROMISSORIA");
  l.Centro("MOVIMENTO: " + FormatarDataBr(v.ven_dt_movimento.dias) + "   TURNO: " + v.ven_ds_turno);
  l.Cheia("REFERENTE AO CUPOM FISCAL : " + v.ven_ds_cupom);
  l.Regua();
  l.Cheia("[PRODUTO" + std::string(static_cast<std::size_t>(std::max(0, c - 32)), ' ') + "] [QTD]  [UNIT] [VALOR]");
  l.Regua();

  // The name takes C - 25 so that the line, with its three fields of 8, is exactly C wide.
  ValorExato diferencaEspecial;
  double litros = 0;
  for (const TItemNotaPromissoria& i : dados.itens) {
    const TVendaItem& it = i.item;
    const ValorExato precoVezesQuantidade =
        ValorExato(C(it.vei_vl_preco_unitario)) * ValorExato(C(it.vei_vl_quantidade));
    Currency valor;
    if (opcoes.precoEspecial && it.vei_fl_preco_especial() == "S") {
      valor = Centavos(precoVezesQuantidade);
      diferencaEspecial = diferencaEspecial + (ValorExato(C(it.vei_vl_item)) - precoVezesQuantidade);
    } else if (it.vei_vl_item_bruto > 0) {
      valor = C(it.vei_vl_item_bruto);
    } else if (it.vei_vl_subtotal_fiscal > 0) {
      // Sales made by this server carry no gross total but the amount as sold (a fueling's as the
      // pump recorded it), which the note's total is made of: price x quantity recomputed would
      // be a cent off on a pump that truncates.
      valor = C(it.vei_vl_subtotal_fiscal);
    } else {
      valor = R2(ValorExato(C(it.vei_vl_preco_bruto)) * ValorExato(C(it.vei_vl_quantidade)));
    }
    if (i.tipoProduto == "COMBUSTIVEL") litros += it.vei_vl_quantidade;
    l.Linha(Pad(Copiar(i.produto, 1, c - 25), c - 25) + " " +
            Pad(FormatarMascara("###,##0.000", it.vei_vl_quantidade), 8) +
            Pad(FormatarMascara("###,##0.000", it.vei_vl_preco_unitario), 8) +
            Pad(FormatarMascara("###,##0.00", valor), 8));
  }
  l.Regua();

  const Currency total = C(v.ven_vl_venda);
  if (opcoes.precoEspecial && diferencaEspecial.Sinal() != 0) {
    l.Valor("SUBTOTAL:", Centavos(ValorExato(total) - diferencaEspecial));
    if (diferencaEspecial.Sinal() < 0) {
      l.Valor("PREÇO ESPECIAL - DESCONTO:", Centavos(-diferencaEspecial));
    } else {
      l.Valor("PREÇO ESPECIAL - ACRESCIMO:", Centavos(diferencaEspecial));
    }
  }
  const Currency desconto = C(v.ven_vl_desconto);
  if (desconto != Currency()) {
    l.Valor("SUBTOTAL:", total);
    l.Valor("DESCONTO:", desconto);
    l.Valor("TOTAL:", total - desconto);
  } else {
    l.Valor("TOTAL:", total);
  }
  l.Regua();

  l.Cliente(cli.cli_codigo, opcoes.fantasia ? cli.cli_ds_fantasia : cli.cli_ds_razao_social);
  // The IE part takes C - 30 so that the line is exactly C wide.
  l.Linha(Pad("CPF/CNPJ:" + cli.cli_ds_cnpj, 30) + Pad("IE:" + cli.cli_ds_inscricao_estadual, c - 30));
  if (!Trim(v.ven_ds_cartao).empty()) l.Cheia("Cartao Fidelidade:" + v.ven_ds_cartao);
  l.Cheia("ENDERECO:" + cli.cli_ds_logradouro);
  l.Cheia("RECEBI AS MERCADORIAS CITADAS CONFORME O CUPOM");
  l.Cheia("FISCAL MENCIONADO ACIMA E PAGAREI POR ESTA");
  l.Cheia("NOTA PROMISSORIA O VALOR DE " + FormatarMoeda(total));
  const std::string extenso = Trim("(" + ValorPorExtenso(true, Moeda::Real, total.ParaDouble()) + ")");
  l.Linha(Pad(extenso, static_cast<int>(ContarCaracteres(extenso)) > c ? 2 * c : c));
  if (opcoes.segundaVia) l.Centro(kReimpressao);

  if (dados.vencimentos.size() > 1) {
    l.Cheia("CONFORME OS SEGUINTES VENCIMENTOS ");
    for (const TNota& n : dados.vencimentos) {
      l.Cheia("A VENCER EM: " + FormatarDataBr(n.not_dt_Vencimento.dias) + "     O VALOR DE " +
              FormatarMascara("###,##0.00", n.not_vl_valor));
    }
  } else if (dados.vencimentos.size() == 1) {
    l.Cheia("A VENCER EM: " + FormatarDataBr(dados.vencimentos.front().not_dt_Vencimento.dias));
  }

  l.Cheia("");
  l.Cheia("");
  l.Regua();
  l.Cliente(cli.cli_codigo, cli.cli_ds_razao_social);
  if (!Trim(v.ven_ds_placa).empty()) l.Cheia("PLACA...:" + v.ven_ds_placa);
  if (v.ven_cd_km > 0) {
    const double rodado = v.ven_cd_km - dados.kmAnterior;
    const double media = rodado > 0 && litros > 0 ? rodado / litros : 0;
    l.Linha(Pad("KM:" + FormatarFixo(v.ven_cd_km, 8, 2), c - 18) + Pad("MED:" + Trim(FormatarFixo(media, 8, 2)), 18));
  }
  if (v.vmo_cd_motorista > 0) l.Cheia("MOTORISTA.:" + PrimeirosCaracteres(dados.motorista, 48));
  if (!Trim(v.ven_ds_ordem_abastecimento).empty()) {
    l.Linha(std::string(kQuebra) + std::string(kQuebra) + Pad("ORDEM...:" + v.ven_ds_ordem_abastecimento, c));
  }
  l.Linha(std::string(kQuebra) + Pad("OPERADOR:" + dados.operador, c));
  if (!Trim(v.ven_tx_observacao).empty()) {
    l.Linha(std::string(kQuebra) + Pad("OBS.....:" + RemoverAcentos(v.ven_tx_observacao), c));
  }
  l.Linha("");
  l.Linha("");
  l.Regua();
  if (opcoes.segundaVia) l.Centro(kReimpressao);

  std::vector<std::string> linhas = std::move(l).Linhas();
  for (std::string& linha : linhas) linha = SemMarcas(linha);
  return linhas;
}

bool ImprimeNotaPromissoria(TConexao& conexao, const TVenda& pVenda, bool pSegundaVia,
                            const TConfigPistaPDV& pConfiguracao, TNaoFiscalBusiness& pImpressao) {
  if (pConfiguracao.IMPRIMI_PROMISSORIA != "SIM") return false;
  TVendaDao vendas(conexao);
  if (!vendas.temPromissoria(pVenda.ven_ds_referencia)) return false;
  const TDadosNotaPromissoria dados = LerDadosNotaPromissoria(conexao, pVenda);
  TOpcoesNotaPromissoria opcoes;
  opcoes.colunas = pImpressao.Colunas();
  opcoes.segundaVia = pSegundaVia;
  opcoes.precoEspecial = pConfiguracao.PDV_IMPRI_PRECO_ESPECIAL_PROMISS == "SIM";
  opcoes.fantasia = pConfiguracao.IMPRIME_FANTASIA_PROMISSORIA == "SIM";
  return pImpressao.ImprimeTexto(LinhasNotaPromissoria(dados, opcoes), false, true, true);
}

}  // namespace vorzo
