/*
 * Fixture for the NFC-e issuer tests. SetUp registers the entities, creates their tables on the
 * test database, runs the configpista overlay, points the NFC-e address file and schema folder at
 * test locations, writes the server settings file and then seeds one station. Tests then change
 * the NFCE config rows, run SQL, read a single field, set CBS/IBS classifications, or clear the
 * shop item's stored taxes before calling Emissor. TearDown clears the address file and schema
 * folder with empty paths and drops the time zone before the base teardown runs.
 */
#pragma once
// A small station for the NFC-e issuer tests: company, POS settings, products, a nozzle, a fueling,
// the sale with a fuel item and a shop item, the buyer, payments and the NFC-e row.
#include "sales/emissao/NFCeBusiness.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "forecourt/Abastecimento.hpp"
#include "forecourt/Bico.hpp"
#include "forecourt/RegistroEntidades.hpp"
#include "framework/Aplicacao.hpp"
#include "framework/Base64.hpp"
#include "framework/Calendario.hpp"
#include "support/EsquemaTeste.hpp"
#include "framework/Log.hpp"
#include "platform/Caminhos.hpp"
#include "records/Pdv.hpp"
#include "records/Produto.hpp"
#include "sales/Administradora.hpp"
#include "sales/Prazo.hpp"
#include "sales/RegistroEntidades.hpp"
#include "sales/Tributos.hpp"
#include "sales/VendaItem.hpp"
#include "sales/VendaPrazo.hpp"
#include "sales/fiscal/ApoioFiscal.hpp"
#include "sales/fiscal/Assinatura.hpp"
#include "sales/fiscal/ChaveAcesso.hpp"
#include "sales/fiscal/EnderecosNfce.hpp"
#include "sales/fiscal/ErroFiscal.hpp"
#include "sales/fiscal/Esquemas.hpp"
#include "sales/fiscal/XmlNfce.hpp"
#include "support/TesteEntidades.hpp"
#include "support/Suporte.hpp"

namespace vorzo::fiscal::teste_nfce {

inline Currency V(const char* texto) { return Currency::DeTextoPonto(texto); }

// Returns the text between the first "<tag>" and the next "</tag>", matching only tags without
// attributes, or "<ausente>" when the opening tag is missing. For example, in
// "<a><cProd>X</cProd></a>" with tag "cProd", a is 3, so inicio is 3+5+2=10, the closing tag sits
// at 11, and the result is "X". With no closing tag, the length is npos minus inicio, so the rest
// of the string is returned.
inline std::string Entre(const std::string& xml, const std::string& tag) {
  const auto a = xml.find("<" + tag + ">");
  if (a == std::string::npos) return "<ausente>";
  const auto inicio = a + tag.size() + 2;
  return xml.substr(inicio, xml.find("</" + tag + ">", inicio) - inicio);
}

// Reference of the seeded sale, shared by its items, buyer address, payments, card, NFC-e row and
// the issuer that Emissor creates.
inline constexpr const char* kVenda = "9001";
// 25 litres at the fiscal unit price of 6.17 gives the fuel item's 154.25 subtotal.
inline constexpr double kQuantidadeCombustivel = 25;

class EstacaoNfceTeste : public teste::TesteEntidadeComBanco {
 protected:
  void SetUp() override {
    TesteEntidadeComBanco::SetUp();
    // When the base fixture marks the test skipped, nothing else is prepared, and the database is
    // not touched.
    if (IsSkipped()) return;
    // The São Paulo zone is held for the whole test and released in TearDown before the base
    // teardown.
    fuso_.emplace("America/Sao_Paulo");
    RegistrarEntidade<TEmpresa>();
    RegistrarEntidadesForecourt();
    RegistrarEntidadesVendas();
    // The descriptions passed here come from DescricaoDe after the three registrations above, so
    // the order of these steps is kept.
    CriarTabelas(Banco(), {&DescricaoDe<TEmpresa>(), &DescricaoDe<TPdv>(), &DescricaoDe<TProduto>(), &DescricaoDe<TBico>(),
                           &DescricaoDe<TAbastecimento>(), &DescricaoDe<TClienteBean>(), &DescricaoDe<TVenda>(),
                           &DescricaoDe<TVendaItem>(), &DescricaoDe<TVendaEndereco>(), &DescricaoDe<TNfce>(),
                           &DescricaoDe<TVendaPrazo>(), &DescricaoDe<TPrazo>(), &DescricaoDe<TCartao>(),
                           &DescricaoDe<TAdministradora>(), &DescricaoDe<TTransferenciaBancaria>(),
                           &DescricaoDe<TCfop>(), &DescricaoDe<TTributoCfop>(), &DescricaoDe<TProdutoAliqEfetiva>(),
                           &DescricaoDe<TTributIcmsAliqEfetiva>(), &DescricaoDe<TCbsIbsClassificacaoTributaria>()});
    // The overlay runs after the tables exist. Config later deletes and inserts rows in
    // configpista.
    Banco().Executar(OverlayDe("configpista"));
    // The address file is written under the test root first and then installed. TearDown installs
    // an empty path in its place.
    teste::GravarEnderecosTeste(raiz_.caminho() / "enderecos.ini");
    DefinirArquivoEnderecosNfce(raiz_.caminho() / "enderecos.ini");
    DefinirPastaEsquemas(PastaEsquemasRepositorio());
    // Defaults to a settings file that has the technical responsible. A test can call
    // IniServidor(false) to overwrite it without that section.
    IniServidor(true);
    // Seeding comes last because Estacao calls Config, which needs configpista.
    Estacao();
  }
  void TearDown() override {
    DefinirArquivoEnderecosNfce({});
    DefinirPastaEsquemas({});
    fuso_.reset();
    TesteEntidadeComBanco::TearDown();
  }

  // The server's settings file, with or without the technical responsible.
  void IniServidor(bool comResponsavel) {
    // The Conf folder is created first so that the write has a place to go. The file uses CRLF
    // line ends.
    std::filesystem::create_directories(raiz_.caminho() / "Conf");
    teste::GravarArquivo(raiz_.caminho() / "Conf" / "PDVService.ini",
                         comResponsavel ? "[RESPONSAVEL_TECNICO]\r\nCNPJ=98.765.432/0001-98\r\nCONTATO=SUPORTE FISCAL\r\n"
                                          "EMAIL=fiscal@teste.invalid\r\nTELEFONE=(11) 4004-1234\r\n"
                                        : "[OUTRA]\r\nX=1\r\n");
  }

  // Deletes every row for this key on PDV '001' and then inserts one in group NFCE, so repeated
  // calls replace the value instead of adding duplicates. The key and value go in as parameters.
  void Config(const std::string& chave, const std::string& valor) {
    Banco().ExecutarComParametros("DELETE FROM configpista WHERE codpdv = '001' AND chave_configuracao = $1", {chave});
    Banco().ExecutarComParametros(
        "INSERT INTO configpista (codpdv, grupo, chave_configuracao, valor_configuracao) VALUES ('001', 'NFCE', $1, $2)",
        {chave, valor});
  }
  // Runs the text as given, without parameters. The callers below build it by joining strings.
  void Sql(const std::string& sql) { Banco().Executar(sql); }

 public:
  // Returns the first column of the first row as text. No rows and NULL both give an empty string,
  // so these cannot be told apart from an empty value.
  std::string Campo(const std::string& sql) {
    TResultado r = Banco().Executar(sql);
    return r.Linhas() > 0 && !r.Nulo(0, 0) ? std::string(r.Texto(0, 0)) : std::string();
  }

 protected:
  // A failed ASSERT_TRUE returns only from this helper, so the remaining seed is skipped while
  // SetUp has nothing left to run.
  void Estacao() {
    TEmpresa e;
    e.unn_ds_cnpj = "12.345.678/0001-95";
    e.unn_ds_inscricao_estadual = "111.222.333.444";
    e.unn_ds_razao_social = "POSTO DE TESTE LTDA";
    e.unn_ds_fantasia = "POSTO TESTE";
    e.unn_ds_logradouro = "RUA DAS FLORES";
    e.unn_cd_numero = "100";
    e.unn_ds_bairro = "CENTRO";
    e.cid_ds_cidade = "SAO PAULO";
    e.cid_cd_cidade = 3550308;
    e.unn_ds_uf = "SP";
    e.unn_ds_cep = "01001-000";
    e.unn_ds_telefone = "(11) 3333-4444";
    e.unn_fl_imposto = "N";
    e.unn_cd_csrt = 1;
    e.unn_ds_hash_csrt = teste::kCsrt;
    e.unn_ds_nfe_pin = teste::kSenhaCertificado;
    // The first test certificate is stored as base64. Its password goes in the PIN field.
    e.unn_tx_certificado = CodificarBase64(teste::Certificado(0).bytes);
    ASSERT_TRUE(TEmpresaDao(Banco()).incluir(e));

    TPdv pdv;
    pdv.pdv_cd_pdv = 1;
    pdv.pdv_ds_referencia = "001";
    pdv.pdv_ds_pdv = "PISTA 1";
    ASSERT_TRUE(TPdvDao(Banco()).incluir(pdv));
    // Environment 2 with the test CSC id and value, plus the two "SIM" display flags, all on PDV
    // '001'.
    Config("NFCE_AMBIENTE", "2");
    Config("NFCE_CSC_ID", teste::kIdCsc);
    Config("NFCE_CSC_DESC", teste::kCsc);
    Config("NFCE_DESTACA_INFO_ABASTECIMENTO", "SIM");
    Config("NFCE_DESTACA_DENSIDADE_CUPOM", "SIM");

    TProduto gas;
    gas.pro_cd_produto = 10;
    gas.pro_ds_referencia("00010");
    gas.pro_ds_produto("GASOLINA COMUM");
    gas.pro_fl_tipo("C");
    gas.pro_ds_grupo = "001";
    gas.pro_ds_referencia_web = "GAS01";
    gas.pro_ds_ncm = "27101259";
    gas.pro_ds_cest = "0600200";
    gas.pro_ds_anp = "320102001";
    gas.pro_ds_unidade_medida_venda = "L";
    gas.pun_vl_densidade = 0.745;
    gas.pti_ds_cst_saida = "060";
    gas.ptp_ds_cst_pis_saida = "04";
    gas.ptp_ds_cst_cofins_saida = "04";
    // The origin JSON splits the fuel 60/40 between an SP entry with indicator 0 and an RJ entry
    // with indicator 1.
    gas.pro_js_produto_origem =
        R"([{"por_cd_indicador_importacao":0,"por_ds_uf":"SP","por_vl_percentual":60},)"
        R"({"por_cd_indicador_importacao":1,"por_ds_uf":"RJ","por_vl_percentual":40}])";
    ASSERT_TRUE(TProdutoDao(Banco()).incluir(gas));
    TProduto agua;
    agua.pro_cd_produto = 20;
    agua.pro_ds_referencia("00020");
    agua.pro_ds_produto("AGUA MINERAL 500ML");
    agua.pro_fl_tipo("P");
    agua.pro_ds_grupo = "005";
    agua.pro_ds_referencia_web = "AGUA01";
    agua.pro_ds_ncm = "22011000";
    agua.pro_ds_unidade_medida_venda = "UN";
    agua.pro_ds_codigo_barra = "7891000100103";
    agua.pti_ds_cst_saida = "000";
    agua.ptp_ds_cst_pis_saida = "01";
    agua.ptp_ds_cst_cofins_saida = "01";
    agua.tid_vl_aliquota = V("12");
    ASSERT_TRUE(TProdutoDao(Banco()).incluir(agua));
    // The ANP description is stored with leading and trailing spaces.
    Sql("INSERT INTO anp (anp_ds_codigo_anp, anp_ds_produto) VALUES ('320102001', ' GASOLINA C COMUM ')");

    TBico bico;
    bico.bic_ds_referencia = "01";
    bico.bom_ds_referencia = "02";
    bico.bic_cd_tanque = "03";
    ASSERT_TRUE(TBicoDao(Banco()).incluir(bico));
    TAbastecimento a;
    a.abt_cd_abastecimento = 501;
    a.abt_cd_bico = "01";
    a.tan_ds_referencia = "03";
    a.pro_ds_referencia = "00010";
    a.abt_vl_encerrante_final = 1000;
    a.abt_fl_imprimiu = "S";
    // The fueling is dated five minutes before the sale at 14:30.
    a.abt_ts_abastecimento.dias = CodificarDataHora(PartesDataHora{2024, 5, 10, 14, 25, 0, 0});
    ASSERT_TRUE(TGenericDAO<TAbastecimento>(Banco()).incluir(a));
    // Kept so that the fuel item can point at this fueling.
    abastecimento_ = a.abt_cd_abastecimento;

    TClienteBean cliente;
    cliente.cli_codigo = "00001";
    ASSERT_TRUE(TClienteBeanDao(Banco()).incluir(cliente));

    TVenda v;
    v.ven_ds_referencia = kVenda;
    v.cli_ds_referencia = "00001";
    v.ven_ds_pdv = "01";
    v.ven_ds_modelo = "65";
    // Equals the item values 154.25 + 6.5, and also the payments 100 + 60.75.
    v.ven_vl_venda = 160.75;
    v.ven_ts_venda.dias = CodificarDataHora(PartesDataHora{2024, 5, 10, 14, 30, 0, 0});
    v.ven_dt_fiscal.dias = CodificarData(2024, 5, 10);
    v.ven_tx_inf_complementar = "  Volte sempre  \r\nObrigado\r\n";
    ASSERT_TRUE(TVendaDao(Banco()).incluir(v));

    TVendaItem combustivel;
    combustivel.ven_ds_referencia = kVenda;
    combustivel.pro_ds_referencia = "00010";
    combustivel.vei_cd_sequencia = 1;
    combustivel.vei_cd_abastecimento = abastecimento_;
    // The fuel CFOP carries a dot ("5.656"), while the shop item's "5102" does not.
    combustivel.vei_ds_cfop = "5.656";
    combustivel.vei_ds_cst = "060";
    combustivel.vei_ds_csosn = "0";
    combustivel.vei_vl_quantidade = kQuantidadeCombustivel;
    combustivel.vei_vl_fiscal = 6.17;
    combustivel.vei_vl_subtotal_fiscal = 154.25;
    combustivel.vei_vl_item = 154.25;
    combustivel.vei_ds_cst_pis = "04";
    combustivel.vei_ds_cst_cofins = "04";
    ASSERT_TRUE(TVendaItemDao(Banco()).incluir(combustivel));
    TVendaItem loja;
    loja.ven_ds_referencia = kVenda;
    loja.pro_ds_referencia = "00020";
    loja.vei_cd_sequencia = 2;
    loja.vei_ds_cfop = "5102";
    loja.vei_ds_cst = "000";
    loja.vei_ds_csosn = "0";
    loja.vei_vl_quantidade = 2;
    loja.vei_vl_fiscal = 3.5;
    loja.vei_vl_subtotal_fiscal = 7;
    // Two units at 3.5 make 7. Less the 0.5 discount this gives 6.5, the base for ICMS, PIS and
    // COFINS: 18% is 1.17, 1.65% is 0.10725 stored as 0.11, and 7.6% is 0.494 stored as 0.49.
    loja.vei_vl_item = 6.5;
    loja.vei_vl_desconto_fiscal = 0.5;
    loja.vei_vl_base_calc_icms = 6.5;
    loja.vei_vl_pr_icms = 18;
    loja.vei_vl_icms = 1.17;
    loja.vei_ds_cst_pis = "01";
    loja.vei_vl_base_calc_pis = 6.5;
    loja.vei_vl_pr_pis = 1.65;
    loja.vei_vl_pis = 0.11;
    loja.vei_ds_cst_cofins = "01";
    loja.vei_vl_base_calc_cofins = 6.5;
    loja.vei_vl_pr_cofins = 7.6;
    loja.vei_vl_cofins = 0.49;
    ASSERT_TRUE(TVendaItemDao(Banco()).incluir(loja));

    TVendaEndereco endereco;
    endereco.pee_ds_pedido = kVenda;
    endereco.pee_ds_cnpj_cpf = "123.456.789-09";
    endereco.pee_ds_cliente_nome = "FULANO DE TAL";
    // The CEP is empty and the UF has a trailing space.
    endereco.pee_ds_cep = "";
    endereco.pee_ds_endereco = "AV PAULISTA";
    endereco.pee_ds_numero = "1000";
    endereco.pee_ds_bairro = "BELA VISTA";
    endereco.pee_cd_cidade = 3550308;
    endereco.pee_ds_cidade = "SAO PAULO";
    endereco.pee_ds_uf = "SP ";
    ASSERT_TRUE(TVendaEnderecoDao(Banco()).incluir(endereco));

    // Term '011' has the accented type 'CARTÃO', the same text the loop below writes into
    // vep_ds_tipo.
    Sql("INSERT INTO prazos ( codpra , nompra , tpprazo ) VALUES ( '001' , 'DINHEIRO' , 'DINHEIRO' ) , "
        "( '011' , 'CARTAO' , 'CARTÃO' )");
    for (const auto& [prazo, tipo, valor] :
         std::vector<std::tuple<const char*, const char*, double>>{{"001", "DINHEIRO", 100}, {"011", "CARTÃO", 60.75}}) {
      TVendaPrazo l;
      l.vep_ds_pedido_referencia = kVenda;
      l.vep_ds_prazo_referencia = prazo;
      l.vep_ds_tipo = tipo;
      l.vep_vl_valor(valor);
      ASSERT_TRUE(TVendaPrazoDao(Banco()).incluir(l));
    }
    TAdministradora adm;
    adm.adm_cd_administradora = 1;
    adm.adm_ds_referencia = "010";
    adm.adm_ds_administradora = "MASTERCARD CREDITO";
    adm.for_ds_cnpj_cpf = "01.027.058/0001-91";
    ASSERT_TRUE(TAdministradoraDao(Banco()).incluir(adm));
    // The card points at administrator "010" for the same 60.75 as the card payment.
    TCartao cartao;
    cartao.car_ds_venda_referencia = kVenda;
    cartao.car_ds_adm_referencia("010");
    cartao.car_ds_tipo = "C";
    cartao.car_vl_cartao = 60.75;
    cartao.car_ds_autorizacao = "123456";
    ASSERT_TRUE(TCartaoDao(Banco()).incluir(cartao));

    // Series 1, number 1234, status "N" for the seeded sale.
    TNfce n;
    n.nfc_cd_pedido = kVenda;
    n.nfc_cd_serie = 1;
    n.nfc_cd_nota = 1234;
    n.nfc_fl_status = "N";
    ASSERT_TRUE(TNfceDao(Banco()).incluir(n));
  }

  // CBS/IBS classifications: 1 ordinary (CST 000, no reduction), 2 with both rate reductions,
  // 3 monophase with the tax retained earlier (CST 620); the fuel's amounts per litre for 3.
  void InserirClassificacoes() {
    // The effective rates follow from the reductions. For classification 2, 0.9 × (1 − 0.60) =
    // 0.36 and 0.1 × (1 − 0.40) = 0.06.
    Sql("INSERT INTO cbs_ibs_classificacao_tributaria (cct_cd_cbs_ibs_classi_tributaria, cct_cd_cbs_ibs, "
        "cct_vl_aliquota_cbs, cct_vl_aliquota_ibs, cct_vl_reducao_aliquota, cct_vl_reducao_aliquota_ibs, "
        "cct_vl_aliquota_efetiva_cbs, cct_vl_aliquota_efetiva_ibs, cic_ds_cst, clt_ds_cod_class_tributaria) VALUES "
        "(1, 1, 0.9, 0.1, 0, 0, 0.9, 0.1, '000', '000001'), "
        "(2, 2, 0.9, 0.1, 60, 40, 0.36, 0.06, '200', '200032'), "
        "(3, 3, 0, 0, 0, 0, 0, 0, '620', '620001')");
    const TDescricaoEntidade& dp = DescricaoDe<TProduto>();
    // Table and column names come from the product description instead of being written out. At 25
    // litres, the per-litre amounts come to 4.6125 for CBS and 0.5125 for IBS.
    Sql("UPDATE " + dp.tabela + " SET " + dp.PorNome("pun_vl_ad_rem_ibs")->campo + " = 0.0205, " +
        dp.PorNome("pun_vl_ad_rem_cbs")->campo + " = 0.1845 WHERE " + dp.PorNome("pro_cd_produto")->campo + " = 10");
  }
  // Links one product to one classification id. Both integers go into the SQL through
  // std::to_string.
  void Classificar(int produto, int classificacao) {
    const TDescricaoEntidade& dp = DescricaoDe<TProduto>();
    Sql("UPDATE " + dp.tabela + " SET " + dp.PorNome("ctp_cd_cbs_ibs_classi_trib")->campo + " = " +
        std::to_string(classificacao) + " WHERE " + dp.PorNome("pro_cd_produto")->campo + " = " + std::to_string(produto));
  }
  // The shop item's stored taxes put aside, so that the engine computes them again, as it does the
  // fuel item's, with its product's classification.
  void RecalcularItemDaLoja() {
    // Clears the ICMS base and the PIS rate of every item with sequence 2. The seed holds one
    // sale, so only the shop item changes.
    const TDescricaoEntidade& di = DescricaoDe<TVendaItem>();
    Sql("UPDATE " + di.tabela + " SET " + di.PorNome("vei_vl_base_calc_icms")->campo + " = 0, " +
        di.PorNome("vei_vl_pr_pis")->campo + " = 0 WHERE " + di.PorNome("vei_cd_sequencia")->campo + " = 2");
  }

  // Builds the issuer on the test database for PDV code 1 and the seeded sale. The flag is passed
  // through as Create's validate argument.
  std::unique_ptr<TNFCeBusiness> Emissor(bool validar) { return TNFCeBusiness::Create(Banco(), 1, kVenda, validar); }

  // The log is closed first so that the file is read with everything written so far.
  std::string Log() {
    EncerrarLog();
    return teste::LerArquivoInteiro(CaminhoArquivoLog());
  }

  // Empty until SetUp sets it, and reset in TearDown.
  std::optional<vorzo::teste::FusoHorario> fuso_;
  // Code of the seeded fueling (501), set by Estacao and used by the fuel item.
  int32_t abastecimento_ = 0;
};

}  // namespace vorzo::fiscal::teste_nfce
