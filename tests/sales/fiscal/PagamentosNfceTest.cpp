// The payments group of an NFC-e from a sale's payment lines, card receivables and transfers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/Calendario.hpp"
#include "support/EsquemaTeste.hpp"
#include "framework/Log.hpp"
#include "sales/Administradora.hpp"
#include "sales/Prazo.hpp"
#include "sales/RegistroEntidades.hpp"
#include "sales/VendaPrazo.hpp"
#include "sales/fiscal/DocumentosFiscaisBusiness.hpp"
#include "support/TesteEntidades.hpp"

namespace vorzo::fiscal {
namespace {

Currency V(const char* texto) { return Currency::DeTextoPonto(texto); }

// One payment as a line: means, amount, indicator, description, then the card group if any.
std::string Linha(const TDetPag& p) {
  std::string s = p.tPag + " " + p.vPag.TextoPonto() + " ind=" + (p.indPag ? std::to_string(*p.indPag) : "-");
  if (!p.xPag.empty()) s += " x=" + p.xPag;
  if (p.card) {
    const TCartaoPag& c = *p.card;
    s += " [" + std::to_string(c.tpIntegra) + " cnpj=" + c.CNPJ + " band=" + c.tBand + " aut=" + c.cAut +
         " receb=" + c.CNPJReceb + " term=" + c.idTermPag + "]";
  }
  return s;
}

class PagamentosNfceTest : public teste::TesteEntidadeComBanco {
 protected:
  void SetUp() override {
    TesteEntidadeComBanco::SetUp();
    if (IsSkipped()) return;
    RegistrarEntidadesVendas();
    CriarTabelas(Banco(), {&DescricaoDe<TVendaPrazo>(), &DescricaoDe<TCartao>(), &DescricaoDe<TTransferenciaBancaria>(),
                           &DescricaoDe<TConta>(), &DescricaoDe<TFornecedor>(), &DescricaoDe<TPrazo>(),
                           &DescricaoDe<TAdministradora>()});
    Banco().Executar(
        "INSERT INTO prazos ( codpra , nompra , tpprazo ) VALUES ( '001' , 'DINHEIRO' , 'DINHEIRO' ) , "
        "( '011' , 'CARTAO' , 'CARTÃO' ) , ( '012' , 'TEF' , 'TEF' ) , ( '014' , 'TRANSF' , 'TRANSF' ) , "
        "( '005' , 'NOTAS' , 'NOTAS' ) , ( '009' , 'DIVERSOS' , 'DIVERSOS' )");
    Administradora("010", "ELO CREDITO", "C", "11.111.111/0001-11");
    Administradora("020", "HIPERCARD", "C", "22.222.222/0001-22");
    Administradora("030", "REDE PROPRIA", "D", "33.333.333/0001-33");
    Administradora("040", "VISA", "C", "44.444.444/0001-44");
    TFornecedor banco;
    banco.for_ds_referencia = "B1";
    banco.for_ds_cnpj_cpf = "55.555.555/0001-55";
    banco.for_cd_fornecedor = 7;
    ASSERT_TRUE(TFornecedorDao(Banco()).incluir(banco));
    TConta conta;
    conta.con_cd_conta = 3;
    conta.con_ds_conta = "BANCO";
    conta.con_cd_fornecedor = 7;
    ASSERT_TRUE(TContaDao(Banco()).incluir(conta));
    empresa_.unn_ds_cnpj = "12.345.678/0001-95";
    empresa_.unn_ds_tef_cnpj = "";
    empresa_.unn_ds_pagpix_cnpj = "98.765.432/0001-98";
  }
  void TearDown() override {
    TesteEntidadeComBanco::TearDown();
  }

  void Administradora(const char* ref, const char* nome, const char* tipo, const char* cnpj) {
    TAdministradora a;
    a.adm_cd_administradora = std::stoi(ref);
    a.adm_ds_referencia = ref;
    a.adm_ds_administradora = nome;
    a.adm_fl_tipo = tipo;
    a.for_ds_cnpj_cpf = cnpj;
    ASSERT_TRUE(TAdministradoraDao(Banco()).incluir(a));
  }
  void Pagamento(const std::string& venda, const char* prazo, const char* tipo, double valor) {
    TVendaPrazo l;
    l.vep_ds_pedido_referencia = venda;
    l.vep_ds_prazo_referencia = prazo;
    l.vep_ds_tipo = tipo;
    l.vep_vl_valor(valor);
    ASSERT_TRUE(TVendaPrazoDao(Banco()).incluir(l));
  }
  void Cartao(const std::string& venda, const char* adm, const char* tipo, double valor, const char* operadora = "",
              const char* tef = "", double bomPara = 0, const char* autorizacao = " AUT-1 ") {
    TCartao c;
    c.car_ds_venda_referencia = venda;
    c.car_ds_adm_referencia(adm);
    c.car_ds_tipo = tipo;
    c.car_vl_cartao = valor;
    c.car_ds_operadora = operadora;
    c.car_ds_transacao_tef = tef;
    c.car_dt_bom_para.dias = bomPara;
    c.car_ds_autorizacao = autorizacao;
    ASSERT_TRUE(TCartaoDao(Banco()).incluir(c));
  }
  void Transferencia(const std::string& venda, int tipo, const char* instituicao, const char* cnpj, double valor) {
    TTransferenciaBancaria t;
    t.ven_ds_referencia = venda;
    t.trb_cd_tipo = tipo;
    t.trb_ds_instituicao = instituicao;
    t.trb_ds_cnpj_instituicao = cnpj;
    t.trb_cd_conta = 3;
    t.trb_ds_documento = "E2E-0123456789012345678901";
    t.trb_vl_transferencia_bancaria = valor;
    ASSERT_TRUE(TTransferenciaBancariaDao(Banco()).incluir(t));
  }

  TPagNfce Montar(const std::string& venda, const char* vNF, bool detalhar, bool integrado) {
    TComponenteNfce c;
    c.Documento.total.ICMSTot.vNF = V(vNF);
    TDocumentosFiscaisBusiness::MontarPagamentosNFCeNFe(c, Banco(), venda, "07", empresa_, detalhar, integrado);
    return c.Documento.pag;
  }

  TEmpresa empresa_;
};

TEST_F(PagamentosNfceTest, LinhasCartoesTransferenciasTrocoEResto) {
  teste::RelogioParado relogio(2024, 5, 10, 12);
  const double hoje = CodificarData(2024, 5, 10);
  // Change and remainder in cash.
  Pagamento("100", "001", "DINHEIRO", 50);
  Pagamento("101", "001", "DINHEIRO", 40);
  // Lines below a cent add nothing.
  Pagamento("102", "001", "DINHEIRO", 0);
  Pagamento("102", "001", "DINHEIRO", 0.009);
  Pagamento("102", "001", "DINHEIRO", 10);
  // Other names: store credit is deferred, redeemed points and cashback by the line's kind, and
  // a kind without means is described by its name.
  Pagamento("103", "005", "NOTAS", 5);
  Pagamento("103", "001", "RESGATE DE PONTOS FIDELIDADE", 1);
  Pagamento("103", "001", "CASHBACK", 2);
  Pagamento("103", "009", "DIVERSOS", 2);
  // Cards: the line only marks them; the receivables are the payments.
  Pagamento("104", "011", "CARTÃO CREDITO", 30);
  Pagamento("104", "012", "TEF", 10);
  Cartao("104", "010", "C", 10, "", "", hoje + 30, " 123456789012345678901234 ");
  Cartao("104", "020", "C", 10);
  Cartao("104", "030", "", 10, "", "TEF-99");
  Cartao("104", "040", "C", 10, "PicPay Servicos");
  // Transfers: instant payment with institution (17), without (20), a bank transfer (18).
  Pagamento("105", "014", "TRANSF", 30);
  Transferencia("105", 2, "BANCO X", "66.666.666/0001-66", 10);
  Transferencia("105", 2, "", "", 10);
  Transferencia("105", 1, "BANCO Y", "", 10);
  Pagamento("106", "014", "TRANSF", 10);
  Transferencia("106", 2, "BANCO Z", "", 10);

  struct Caso {
    const char* nome;
    std::string venda;
    const char* vNF;
    bool detalhar, integrado;
    std::vector<std::string> pagamentos;
    const char* troco;
  };
  const std::vector<Caso> casos = {
      {"change", "100", "42.30", false, false, {"01 50 ind=0"}, "7.7"},
      {"remainder", "101", "42.30", false, false, {"01 40 ind=0", "01 2.3 ind=0"}, "0"},
      {"under a cent", "102", "10.00", false, false, {"01 10 ind=0"}, "0"},
      {"names", "103", "10.00", false, false, {"05 5 ind=1", "19 1 ind=0", "19 2 ind=0", "99 2 ind=0 x=DIVERSOS"}, "0"},
      {"cards, detailed",
       "104",
       "40.00",
       true,
       false,
       {"03 10 ind=1 [2 cnpj=11111111000111 band=06 aut=12345678901234567890 receb=12345678000195 term=07]",
        "03 10 ind=0 [2 cnpj=22222222000122 band=07 aut=AUT-1 receb=12345678000195 term=07]",
        "04 10 ind=0 [1 cnpj=33333333000133 band=99 aut=AUT-1 receb=12345678000195 term=07]",
        "03 10 ind=0 [2 cnpj=44444444000144 band=99 aut=AUT-1 receb=12345678000195 term=07]"},
       "0"},
      {"cards, integrated, not detailed",
       "104",
       "40.00",
       false,
       true,
       {"03 10 ind=1 [1 cnpj=11111111000111 band=06 aut=12345678901234567890 receb= term=]",
        "03 10 ind=0 [1 cnpj=22222222000122 band=07 aut=AUT-1 receb= term=]",
        "04 10 ind=0 [1 cnpj=33333333000133 band=99 aut=AUT-1 receb= term=]",
        "03 10 ind=0 [1 cnpj=44444444000144 band=99 aut=AUT-1 receb= term=]"},
       "0"},
      {"transfers, detailed",
       "105",
       "30.00",
       true,
       false,
       {"17 10 ind=0 [1 cnpj=66666666000166 band= aut=E2E-0123456789012345 receb=98765432000198 term=07]",
        "20 10 ind=0", "18 10 ind=0"},
       "0"},
      {"transfers, not detailed", "105", "30.00", false, false, {"17 10 ind=0", "20 10 ind=0", "18 10 ind=0"}, "0"},
      {"institution from the account's supplier",
       "106",
       "10.00",
       true,
       false,
       {"17 10 ind=0 [1 cnpj=55555555000155 band= aut=E2E-0123456789012345 receb=98765432000198 term=07]"},
       "0"},
      {"no lines: the whole total in cash", "199", "12.34", false, false, {"01 12.34 ind=0"}, "0"},
  };
  for (const Caso& c : casos) {
    const TPagNfce pag = Montar(c.venda, c.vNF, c.detalhar, c.integrado);
    std::vector<std::string> linhas;
    for (const TDetPag& p : pag.detPag) linhas.push_back(Linha(p));
    EXPECT_EQ(linhas, c.pagamentos) << c.nome;
    EXPECT_EQ(pag.vTroco.TextoPonto(), c.troco) << c.nome;
  }
}

TEST(BandeiraCartaoTest, PrimeiroNomeEncontradoEOperadoraPicPay) {
  const std::tuple<const char*, const char*, const char*> casos[] = {
      {"ELO CREDITO", "", "06"},        {"Hipercard", "", "07"},         {"CARTAO DA CASA", "", "99"},
      {"VISA ELECTRON", "", "01"},      {"MASTERCARD", "", "02"},        {"AMERICAN EXPRESS", "", "03"},
      {"ALELO REFEICAO", "", "10"},     {"VISA", "picpay", "99"},        {"", "", "99"},
  };
  for (const auto& [adm, operadora, esperado] : casos)
    EXPECT_EQ(TDocumentosFiscaisBusiness::BandeiraCartao(adm, operadora), esperado) << adm << "/" << operadora;
}

TEST_F(PagamentosNfceTest, FalhaNoPassoDosCartoesFicaNoLogEGuardaOQueJaHavia) {
  Pagamento("300", "001", "DINHEIRO", 10);
  Pagamento("300", "011", "CARTÃO CREDITO", 20);
  Cartao("300", "010", "C", 20);
  // The acquirers cannot be read.
  Banco().Executar("DROP TABLE " + Banco().Identificador(DescricaoDe<TAdministradora>().tabela));
  const TPagNfce pag = Montar("300", "30.00", true, false);
  std::vector<std::string> linhas;
  for (const TDetPag& p : pag.detPag) linhas.push_back(Linha(p));
  // The cash payment stays; no card, no cash remainder for the 20.00 not covered, no change.
  EXPECT_EQ(linhas, std::vector<std::string>{"01 10 ind=0"});
  EXPECT_EQ(pag.vTroco, Currency());
  EncerrarLog();
  const std::string log = teste::LerArquivoInteiro(CaminhoArquivoLog());
  EXPECT_NE(log.find("TDocumentosFiscaisBusiness Erro: "), std::string::npos) << log;
}

}  // namespace
}  // namespace vorzo::fiscal
