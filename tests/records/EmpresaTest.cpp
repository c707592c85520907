/*
 * Checks TEmpresa and the small records beside it (TFipe, TCidade, TToken): the property
 * description of each, the derived flags that setters and generic writes keep in step, and helpers
 * for tax regime, CNPJ, fiscal telephone and version comparison. It also runs the DAOs against a
 * test database. kMapaEmpresa pins the name, column and declared type of every TEmpresa property
 * in declaration order. EmpresaCompleta walks that same description to give every mapped property
 * a distinct value, so a write and its read-back can be compared property by property. The
 * database fixtures register the entities and create their tables before each test, and
 * EmpresaVersaoTest restores the command line the version rule reads.
 */
#include "records/Empresa.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "framework/Aplicacao.hpp"
#include "framework/DataHora.hpp"
#include "support/EsquemaTeste.hpp"
#include "framework/Log.hpp"
#include "support/BancoTeste.hpp"
#include "support/Suporte.hpp"
#include "support/TesteEntidades.hpp"

namespace vorzo {
namespace {

using teste::PropriedadeEsperada;

// Encodes a calendar date and time as the framework's date-time value, with zero milliseconds.
double Dia(int ano, int mes, int dia, int hora = 0, int minuto = 0, int segundo = 0) {
  return CodificarDataHora(PartesDataHora{ano, mes, dia, hora, minuto, segundo, 0});
}

using teste::LinhasDoLog;

// ---- The mapping --------------------------------------------------------------------------------

// The company record's properties in declaration order, as the station's table names them.
const std::vector<PropriedadeEsperada> kMapaEmpresa = {
      {"unn_cd_unidade_negocio", "idq", TipoDeclarado::Integer},
      {"unn_ds_cnpj", "cnpj", TipoDeclarado::String},
      {"unn_ds_inscricao_estadual", "inscricao_estadual", TipoDeclarado::String},
      {"unn_ds_inscricao_municipal", "inscricao_municipal", TipoDeclarado::String},
      {"unn_ds_razao_social", "razao_social", TipoDeclarado::String},
      {"unn_ds_fantasia", "nome", TipoDeclarado::String},
      {"unn_fl_usa_conexao_web", "usa_conexao_mirtelo_web", TipoDeclarado::String},
      {"unn_ds_versao_pdv", "versao_mirtelopdv", TipoDeclarado::String},
      {"unn_ds_logradouro", "endereco", TipoDeclarado::String},
      {"unn_ds_bairro", "bairro", TipoDeclarado::String},
      {"cid_ds_cidade", "cidade", TipoDeclarado::String},
      {"unn_ds_uf", "estado", TipoDeclarado::String},
      {"unn_ds_cep", "cep", TipoDeclarado::String},
      {"unn_ds_proprietario", "proprietario", TipoDeclarado::String},
      {"cid_cd_cidade", "cod_cidade", TipoDeclarado::Integer},
      {"unn_cd_numero", "numero", TipoDeclarado::String},
      {"unn_ds_nfe_certificado", "unn_ds_nfe_certificado", TipoDeclarado::String},
      {"unn_ds_nfe_pin", "unn_ds_nfe_pin", TipoDeclarado::String},
      {"unn_ds_versao_ibpt", "unn_ds_versao_ibpt", TipoDeclarado::String},
      {"unn_ds_telefone", "fone", TipoDeclarado::String},
      {"rep_ds_nome", "rep_ds_nome", TipoDeclarado::String},
      {"rep_ds_telefone", "rep_ds_telefone", TipoDeclarado::String},
      {"red_cd_servidor_perfil", "red_cd_servidor_perfil", TipoDeclarado::Integer},
      {"plano_conta_despesa_uso_consumo", "plano_conta_despesa_uso_consumo", TipoDeclarado::Integer},
      {"unn_ds_mfe_estabelecimento", "unn_ds_mfe_estabelecimento", TipoDeclarado::String},
      {"unn_cd_prefixo_vale", "unn_cd_prefixo_vale", TipoDeclarado::Integer},
      {"unn_cd_csrt", "unn_cd_csrt", TipoDeclarado::Integer},
      {"unn_ds_hash_csrt", "unn_ds_hash_csrt", TipoDeclarado::String},
      {"unn_fl_placa_sem_mascara", "unn_fl_placa_sem_mascara", TipoDeclarado::String},
      {"unn_fl_imposto", "supersimples", TipoDeclarado::String},
      {"rep_ds_contato_suporte", "rep_ds_contato_suporte", TipoDeclarado::String},
      {"unn_fl_data_base_bom_para", "unn_fl_data_base_bom_para", TipoDeclarado::String},
      {"unn_cd_tabela_preco_cortesia", "unn_cd_tabela_preco_cortesia", TipoDeclarado::Integer},
      {"tlo_ds_usuario", "tlo_ds_usuario", TipoDeclarado::String},
      {"tlo_ds_senha", "tlo_ds_senha", TipoDeclarado::String},
      {"tlo_fl_preco_ticketlog", "tlo_fl_preco_ticketlog", TipoDeclarado::String},
      {"unn_ds_tef_cnpj", "unn_ds_tef_cnpj", TipoDeclarado::String},
      {"unn_ds_pagpix_cnpj", "unn_ds_pagpix_cnpj", TipoDeclarado::String},
      {"scn_cd_id_empresa", "scn_cd_id_empresa", TipoDeclarado::Integer},
      {"scn_cd_id_filial", "scn_cd_id_filial", TipoDeclarado::Integer},
      {"scn_js_promocoes", "scn_js_promocoes", TipoDeclarado::String},
      {"act_fl_ativo", "act_fl_ativo", TipoDeclarado::String},
      {"sel_ds_ibm", "sel_ds_ibm", TipoDeclarado::String},
      {"unn_bl_desc_icms_base_piscofins", "unn_bl_desc_icms_base_piscofins", TipoDeclarado::Boolean},
      {"rep_ds_link_suporte", "rep_ds_link_suporte", TipoDeclarado::String},
      {"ipp_js_component", "ipp_js_component", TipoDeclarado::String},
      {"unn_ds_token_club_petro", "unn_ds_token_club_petro", TipoDeclarado::String},
      {"unn_ds_client_id_club_petro", "unn_ds_client_id_club_petro", TipoDeclarado::String},
      {"unn_ds_client_secret_club_petro", "unn_ds_client_secret_club_petro", TipoDeclarado::String},
      {"unn_ds_premmia", "unn_ds_premmia", TipoDeclarado::String},
      {"pfi_bl_cod_externo_nfce_sat", "unn_bl_cod_externo_nfce_sat", TipoDeclarado::Boolean},
      {"pfi_bl_cod_externo_nfe", "unn_bl_cod_externo_nfe", TipoDeclarado::Boolean},
      {"scn_ts_ultimo_envio", "scn_ts_ultimo_envio", TipoDeclarado::TDateTime},
      {"scn_tm_hora_envio", "scn_tm_hora_envio", TipoDeclarado::TDateTime},
      {"unn_ds_sentivo_token", "unn_ds_sentivo_token", TipoDeclarado::String},
      {"unn_bl_produto_desbloqueado", "unn_bl_produto_desbloqueado", TipoDeclarado::Boolean},
      {"unn_bl_primeiro_vencimento", "unn_bl_primeiro_vencimento", TipoDeclarado::Boolean},
      {"unn_cd_prazo_dinheiro_premmia", "unn_cd_prazo_dinheiro_premmia", TipoDeclarado::Integer},
      {"unn_fl_ativo", "unn_fl_ativo", TipoDeclarado::String},
      {"gfu_ds_idaplicativo", "gfu_ds_idaplicativo", TipoDeclarado::String},
      {"gfu_ds_identificador", "gfu_ds_identificador", TipoDeclarado::String},
      {"unn_bl_juros_cheque_ao_mes", "", TipoDeclarado::Boolean},
      {"unn_vl_pr_juros_cheque", "", TipoDeclarado::Double},
      {"unn_ds_cibus_token", "unn_ds_cibus_token", TipoDeclarado::String},
      {"unn_tx_certificado", "unn_tx_certificado", TipoDeclarado::String},
      {"unn_bl_integra_por_pdv", "unn_bl_integra_por_pdv", TipoDeclarado::Boolean},
      {"unn_bl_enviar_venda_premmia", "unn_bl_enviar_venda_premmia", TipoDeclarado::Boolean},
      {"unn_bl_enviar_abastecimento_club_petro", "unn_bl_enviar_abastecimento_club_petro", TipoDeclarado::Boolean},
      {"unn_ts_bloqueio_consumo_indevido", "unn_ts_bloqueio_consumo_indevido", TipoDeclarado::TDateTime},
      {"mpr_ds_url", "mpr_ds_url", TipoDeclarado::String},
      {"mpr_ds_company_id", "mpr_ds_company_id", TipoDeclarado::String},
      {"cha_ds_email", "cha_ds_email", TipoDeclarado::String},
      {"cha_ds_senha", "cha_ds_senha", TipoDeclarado::String},
      {"brc_ds_zbrm", "brc_ds_zbrm", TipoDeclarado::String},
      {"unn_tx_certificado_instalado", "unn_tx_certificado_instalado", TipoDeclarado::String},
      {"pcx_bl_abastecimento_mesa", "pcx_bl_abastecimento_mesa", TipoDeclarado::Boolean},
      {"zap_bl_envia_resgate_brinde", "zap_bl_envia_resgate_brinde", TipoDeclarado::Boolean},
      {"pfi_cd_tipo_contato_filial", "pfi_cd_tipo_contato_filial", TipoDeclarado::Integer},
      {"unn_ds_celular", "unn_ds_celular", TipoDeclarado::String},
      {"pcx_bl_bloq_bico_qtd_aberto", "pcx_bl_bloq_bico_qtd_aberto", TipoDeclarado::Boolean},
      {"itk_ds_token_rti_gotas", "itk_ds_token_rti_gotas", TipoDeclarado::String},
      {"unn_fl_premiacao_cliente", "unn_fl_premiacao_cliente", TipoDeclarado::String},
      {"pfi_cd_crt", "pfi_cd_crt", TipoDeclarado::Integer},
      {"pcx_bl_pontua_resgate", "pcx_bl_pontua_resgate", TipoDeclarado::Boolean},
      {"pfi_cd_prazo_rod", "pfi_cd_prazo_rod", TipoDeclarado::Integer},
      {"pfi_cd_cliente_rod", "pfi_cd_cliente_rod", TipoDeclarado::Integer},
      {"pfi_vl_por_litro_rod", "pfi_vl_por_litro_rod", TipoDeclarado::Currency},
      {"unn_ts_token_premmia", "unn_ts_token_premmia", TipoDeclarado::TDateTime},
      {"unn_ds_token_premmia", "unn_ds_token_premmia", TipoDeclarado::String},
      {"AcordoTefAtivo", "", TipoDeclarado::Boolean},
      {"ReceberAtualizacaoImediata", "", TipoDeclarado::Boolean},
      {"NomeRede", "", TipoDeclarado::String},
      {"BandeiraConecta", "", TipoDeclarado::String},
};

TEST(EmpresaMapeamento, PropriedadesColunasETiposNaOrdemDeclarada) {
  const TDescricaoEntidade& d = DescricaoDe<TEmpresa>();
  // The company table has no key, no referenced entity and no key-generating query.
  EXPECT_EQ(d.tabela, "empresa");
  EXPECT_TRUE(d.chaves.empty());
  EXPECT_TRUE(d.referencia.empty());
  EXPECT_TRUE(d.geradaQry.empty());
  // Compared by index, so a property added to TEmpresa must be added to kMapaEmpresa at the same
  // position. Six entries there expect an empty column: the two cheque-interest properties and the
  // last four.
  ASSERT_EQ(d.propriedades.size(), kMapaEmpresa.size());
  for (std::size_t i = 0; i < kMapaEmpresa.size(); ++i) {
    const TPropriedade& p = d.propriedades[i];
    EXPECT_EQ(p.nome, kMapaEmpresa[i].nome) << i;
    EXPECT_EQ(p.campo, kMapaEmpresa[i].coluna) << p.nome;
    EXPECT_EQ(p.tipo, kMapaEmpresa[i].tipo) << p.nome;
  }
}

TEST(EmpresaMapeamento, ColunasSecretasMascaradas) {
  const TDescricaoEntidade& d = DescricaoDe<TEmpresa>();
  // Some secret properties are not text, such as unn_cd_csrt and unn_ts_token_premmia, so the flag
  // does not depend on the declared type.
  for (const char* nome :
       {"unn_ds_nfe_certificado", "unn_ds_nfe_pin", "unn_cd_csrt", "unn_ds_hash_csrt", "tlo_ds_senha",
        "unn_ds_token_club_petro", "unn_ds_client_secret_club_petro", "unn_ds_sentivo_token", "unn_ds_cibus_token",
        "unn_tx_certificado", "cha_ds_senha", "unn_tx_certificado_instalado", "itk_ds_token_rti_gotas",
        "unn_ts_token_premmia", "unn_ds_token_premmia"}) {
    const TPropriedade* p = d.PorNome(nome);
    ASSERT_NE(p, nullptr) << nome;
    EXPECT_TRUE(p->secreto) << nome;
  }
  // Neighbours of secret columns that must stay unmasked.
  for (const char* nome : {"unn_ds_cnpj", "unn_ds_client_id_club_petro", "tlo_ds_usuario", "cha_ds_email"}) {
    EXPECT_FALSE(d.PorNome(nome)->secreto) << nome;
  }
}

TEST(EmpresaMapeamento, EntidadesPequenas) {
  const TDescricaoEntidade& fipe = DescricaoDe<TFipe>();
  // TFipe keys on fip_cd_fipe and takes each new key from the sequence query.
  EXPECT_EQ(fipe.tabela, "fipe");
  EXPECT_EQ(fipe.chaves, std::vector<std::string>{"fip_cd_fipe"});
  EXPECT_EQ(fipe.geradaQry, "select nextval('fipe_fip_cd_fipe_seq' ) ");
  const TDescricaoEntidade& cidade = DescricaoDe<TCidade>();
  EXPECT_EQ(cidade.tabela, "cidades");
  EXPECT_EQ(cidade.chaves, std::vector<std::string>{"codigo"});
  std::vector<std::string> campos;
  for (const TPropriedade& p : cidade.propriedades) campos.push_back(p.nome + "=" + p.campo);
  // Property=column pairs in declaration order; the city entity names its properties differently
  // from its columns.
  EXPECT_EQ(campos, (std::vector<std::string>{"cid_cd_cidade=codigo", "cid_ds_cidade=nome", "cid_ds_uf=uf"}));
  const TDescricaoEntidade& token = DescricaoDe<TToken>();
  // TToken maps to no table but still describes 18 properties.
  EXPECT_TRUE(token.tabela.empty());
  EXPECT_EQ(token.propriedades.size(), 18u);
}

// ---- Derived values and methods -----------------------------------------------------------------

TEST(EmpresaDerivados, AcordoTefAtivoSegueActFlAtivo) {
  struct Caso {
    const char* valor;
    bool acordo;
  };
  // Only exactly N turns the agreement off; lower case, empty text, S and a leading blank all
  // leave it on.
  const std::vector<Caso> casos = {{"N", false}, {"n", true}, {"", true}, {"S", true}, {" N", true}};
  const TPropriedade& p = *DescricaoDe<TEmpresa>().PorNome("act_fl_ativo");
  for (const Caso& c : casos) {
    TEmpresa direto;
    // The setter keeps the text as given and derives AcordoTefAtivo from it.
    direto.act_fl_ativo(c.valor);
    EXPECT_EQ(direto.AcordoTefAtivo, c.acordo) << "setter '" << c.valor << "'";
    EXPECT_EQ(direto.act_fl_ativo(), c.valor);
    // Rows and packages store through the description: the same rule applies.
    TEmpresa generico;
    // Starts opposite to the expected value, so a write through the description that skipped the
    // rule would fail.
    generico.AcordoTefAtivo = !c.acordo;
    generico.GravarValor(p, Valor(std::string(c.valor)));
    EXPECT_EQ(generico.AcordoTefAtivo, c.acordo) << "description '" << c.valor << "'";
  }
}

TEST(EmpresaDerivados, ReceberAtualizacaoImediataSoNoPerfil3) {
  struct Caso {
    int32_t perfil;
    bool imediata;
  };
  // Only exactly 3 sets the flag; 103, 104, 0 and -3 clear it.
  const std::vector<Caso> casos = {{3, true}, {104, false}, {0, false}, {-3, false}, {103, false}};
  const TPropriedade& p = *DescricaoDe<TEmpresa>().PorNome("red_cd_servidor_perfil");
  for (const Caso& c : casos) {
    TEmpresa e;
    e.red_cd_servidor_perfil(3);  // a later write clears what an earlier one set
    e.red_cd_servidor_perfil(c.perfil);
    EXPECT_EQ(e.ReceberAtualizacaoImediata, c.imediata) << c.perfil;
    EXPECT_EQ(e.red_cd_servidor_perfil(), c.perfil);
    TEmpresa generico;
    generico.ReceberAtualizacaoImediata = !c.imediata;
    // Written as a 32-bit integer Valor, the type the description declares for this property.
    generico.GravarValor(p, Valor(c.perfil));
    EXPECT_EQ(generico.ReceberAtualizacaoImediata, c.imediata) << c.perfil;
  }
}

TEST(EmpresaDerivados, PacoteJsonAplicaAsMesmasRegras) {
  // A JSON package follows the setters' rules: N turns the agreement off and profile 3 sets the
  // flag.
  const TEmpresa e = TEmpresa::create(R"({"act_fl_ativo":"N","red_cd_servidor_perfil":3,"unn_ds_cnpj":"1"})");
  EXPECT_EQ(e.act_fl_ativo(), "N");
  EXPECT_FALSE(e.AcordoTefAtivo);
  EXPECT_EQ(e.red_cd_servidor_perfil(), 3);
  EXPECT_TRUE(e.ReceberAtualizacaoImediata);
}

TEST(EmpresaMetodos, SimplesNacionalECnpjSemMascara) {
  struct Caso {
    const char* imposto;
    bool simples;
  };
  // Only the exact upper-case S counts as Simples Nacional; a trailing blank or lower case does
  // not.
  for (const Caso& c : std::vector<Caso>{{"S", true}, {"s", false}, {"", false}, {"N", false}, {"S ", false}}) {
    TEmpresa e;
    e.unn_fl_imposto = c.imposto;
    EXPECT_EQ(e.SimplesNacional(), c.simples) << "'" << c.imposto << "'";
  }
  TEmpresa e;
  e.unn_ds_cnpj = "12.345.678/0001-95";
  // Mask signs are removed, leaving the 14 digits.
  EXPECT_EQ(e.unn_ds_cnpj_sem_mascara(), "12345678000195");
}

TEST(EmpresaMetodos, TelefoneFiscal) {
  struct Caso {
    const char* nome;
    int32_t tipoContato;
    const char* telefone;  // stored
    const char* celular;
    const char* dado;      // passed
    const char* esperado;
  };
  // The result is digits only. For kind 1, a mobile number with digits wins over both the given
  // and the stored telephone, and a mask-only one counts as none. Otherwise a non-empty given
  // telephone wins over the stored one. Kind 2 never uses the mobile, so an empty stored telephone
  // gives empty text.
  const std::vector<Caso> casos = {
      {"stored telephone, unmasked", 0, "(11) 3333-4444", "(11) 99999-8888", "", "1133334444"},
      {"given telephone wins over stored", 0, "(11) 3333-4444", "", "(19) 2222-1111", "1922221111"},
      {"mobile kind without mobile number", 1, "(11) 3333-4444", "", "", "1133334444"},
      {"mobile kind, mask-only mobile number", 1, "(11) 3333-4444", "( ) -", "", "1133334444"},
      {"mobile kind with mobile number", 1, "(11) 3333-4444", "(11) 99999-8888", "", "11999998888"},
      {"mobile number also over a given one", 1, "(11) 3333-4444", "(11) 99999-8888", "(19) 2222-1111",
       "11999998888"},
      {"other kind ignores mobile number", 2, "", "(11) 99999-8888", "", ""},
  };
  for (const Caso& c : casos) {
    TEmpresa e;
    e.pfi_cd_tipo_contato_filial = c.tipoContato;
    e.unn_ds_telefone = c.telefone;
    e.unn_ds_celular = c.celular;
    EXPECT_EQ(e.telefone_fiscal(c.dado), c.esperado) << c.nome;
  }
}

class EmpresaVersaoTest : public ::testing::Test {
 protected:
  // VerificaVersao reads the command line, so it is put back to a single argument after each test.
  void TearDown() override { DefinirLinhaComando(std::vector<std::string>{"tests_framework"}); }
};

TEST_F(EmpresaVersaoTest, ComparaComoNumerosInteiros) {
  struct Caso {
    const char* nome;
    const char* guardada;
    const char* dada;
    bool resultado;
    const char* depois;  // unn_ds_versao_pdv afterwards
  };
  const std::vector<Caso> casos = {
      {"stored greater: refused, nothing stored", "26.03.5.1", "26.03.1.1", false, "26.03.5.1"},
      {"stored smaller: given stored", "26.03.1.1", "26.03.5.1", true, "26.03.5.1"},
      {"equal", "26.03.5.1", "26.03.5.1", true, "26.03.5.1"},
      {"equal as numbers", "2.60.35.1", "26.03.5.1", true, "2.60.35.1"},
      {"none stored", "", "26.03.5.1", true, "26.03.5.1"},
      // As whole numbers a longer digit string is the greater one.
      {"more digits is greater", "9.9.9", "10.0.0.0", true, "10.0.0.0"},
      {"beyond 64 bits", "26.03.5.1.2026.03.05.123456789", "26.03.5.1.2026.03.05.123456788", false,
       "26.03.5.1.2026.03.05.123456789"},
  };
  // The first argument is not DEBUG, so the comparison applies.
  DefinirLinhaComando(std::vector<std::string>{"ZelvanoVorzo"});
  for (const Caso& c : casos) {
    TEmpresa e;
    e.unn_ds_versao_pdv = c.guardada;
    EXPECT_EQ(e.VerificaVersao(c.dada), c.resultado) << c.nome;
    EXPECT_EQ(e.unn_ds_versao_pdv, c.depois) << c.nome;
  }
  TEmpresa e;
  e.unn_ds_versao_pdv = "26.03.5.1";
  // Text that is not a version throws ErroConversao and leaves the stored version untouched.
  EXPECT_THROW(e.VerificaVersao("versao nova"), ErroConversao);
  EXPECT_EQ(e.unn_ds_versao_pdv, "26.03.5.1");
}

TEST_F(EmpresaVersaoTest, PrimeiroArgumentoDebugSempreAceita) {
  DefinirLinhaComando(std::vector<std::string>{"ZelvanoVorzo", "DEBUG"});
  TEmpresa e;
  e.unn_ds_versao_pdv = "26.03.5.1";
  // With DEBUG first, an older version is accepted but not stored.
  EXPECT_TRUE(e.VerificaVersao("26.03.1.1"));
  EXPECT_EQ(e.unn_ds_versao_pdv, "26.03.5.1");
  // Only the first argument counts.
  DefinirLinhaComando(std::vector<std::string>{"ZelvanoVorzo", "/SERVICO", "DEBUG"});
  // DEBUG in second place has no effect, so the older version is refused.
  EXPECT_FALSE(e.VerificaVersao("26.03.1.1"));
}

TEST(TokenTest, CaixaIdqLogaTresLinhasERespondeZero) {
  // The log state is reset before and after, so the line counts below see only this test's writes.
  RedefinirEstadoLog();
  // The log lands under this temporary root.
  teste::RaizTemporaria raiz;
  TToken t;
  // The getter does not return the 55 given to the setter.
  t.TOK_CD_IDQ_CAIXA(55);
  t.TOK_CD_CAIXA = 7;
  // The getter returns 0 and logs two lines that name the property and one that carries Result:0.
  EXPECT_EQ(t.TOK_CD_IDQ_CAIXA(), 0);
  const auto linhas = LinhasDoLog("TOK_CD_IDQ_CAIXA");
  ASSERT_EQ(linhas.size(), 2u);
  EXPECT_NE(linhas[0].find("GetTOK_CD_IDQ_CAIXA_173"), std::string::npos);
  EXPECT_NE(linhas[1].find("GetTOK_CD_IDQ_CAIXA_181"), std::string::npos);
  EXPECT_EQ(LinhasDoLog("Result:0").size(), 1u);
  // TOK_CD_CAIXA keeps its own value throughout.
  EXPECT_EQ(t.TOK_CD_CAIXA, 7);
  RedefinirEstadoLog();
}

// ---- Against the database -----------------------------------------------------------------------

class EmpresaBancoTest : public teste::TesteComBanco {
 protected:
  void SetUp() override {
    TesteComBanco::SetUp();
    if (IsSkipped()) return;
    // Registers the three entities before their tables are created from the descriptions.
    RegistrarEntidade<TEmpresa>();
    RegistrarEntidade<TFipe>();
    RegistrarEntidade<TCidade>();
    CriarTabelas(Banco(), {&DescricaoDe<TEmpresa>(), &DescricaoDe<TFipe>(), &DescricaoDe<TCidade>()});
  }
  void TearDown() override {
    TesteComBanco::TearDown();
  }
  // The log of each test lands in a folder of its own.
  teste::RaizTemporaria raiz_;

  // Every mapped property holds a value of its own, different for each `semente`.
  static TEmpresa EmpresaCompleta(int semente) {
    TEmpresa e;
    const TDescricaoEntidade& d = e.Descricao();
    // i counts every property, mapped or not, so each value depends on the property's position.
    // With semente 1, the fifth property, unn_ds_razao_social, gets n = 1005 and the text
    // unn_ds_razao_social-1005 d'Ávila, whose quote and accent must survive the round trip.
    int i = 0;
    for (const TPropriedade& p : d.propriedades) {
      ++i;
      // Properties that are not mapped get no value and are not compared.
      if (!p.Mapeada()) continue;
      const int n = semente * 1000 + i;
      switch (p.tipo) {
        case TipoDeclarado::Integer:
          e.GravarValor(p, Valor(int32_t{n}));
          break;
        case TipoDeclarado::String:
          e.GravarValor(p, Valor(p.nome + "-" + std::to_string(n) + " d'Ávila"));
          break;
        case TipoDeclarado::Boolean:
          // Booleans alternate with the parity of n.
          e.GravarValor(p, Valor((n % 2) == 0));
          break;
        case TipoDeclarado::TDateTime:
          // Month runs 1 to 12 and day 1 to 28, so every generated date is valid; the seconds
          // carry semente.
          e.GravarValor(p, Valor(Dia(2020 + semente, 1 + i % 12, 1 + i % 28, i % 24, i % 60, semente)));
          break;
        case TipoDeclarado::Currency:
          // Built from 123456 + n ten-thousandths, so each record's amount differs.
          e.GravarValor(p, Valor(Currency::DeDezMilesimos(123456 + n)));
          break;
        default:
          // A declared type without a test value fails here, which forces a case for any new type.
          ADD_FAILURE() << "no test value for " << p.nome;
      }
    }
    return e;
  }

  // Compares only mapped properties through Valor equality and names the property on a mismatch.
  static void EsperarIguais(const TEmpresa& esperada, const TEmpresa& lida) {
    for (const TPropriedade& p : esperada.Descricao().propriedades) {
      if (!p.Mapeada()) continue;
      EXPECT_TRUE(esperada.LerValor(p) == lida.LerValor(p)) << p.nome;
    }
  }
};

TEST_F(EmpresaBancoTest, LidaEGravadaComTodasAsColunas) {
  TEmpresaDao dao(Banco());
  TEmpresa e = EmpresaCompleta(1);
  ASSERT_TRUE(dao.incluir(e));
  // Without a key column any value reads the one row.
  for (const TValorChave& chave : {TValorChave(0), TValorChave(123456), TValorChave("qualquer")}) {
    // Each key, numeric or text, returns the same single row.
    const TEmpresa lida = dao.Read(chave);
    EsperarIguais(e, lida);
  }

  TEmpresa alterada = EmpresaCompleta(2);
  // Set through the setters so the derived flags read back below have known values.
  alterada.act_fl_ativo("N");
  alterada.red_cd_servidor_perfil(3);
  ASSERT_TRUE(dao.alterar(alterada));
  const TEmpresa lida = dao.Read(0);
  EsperarIguais(alterada, lida);
  EXPECT_FALSE(lida.AcordoTefAtivo);
  EXPECT_TRUE(lida.ReceberAtualizacaoImediata);
  // With one row, no warning about updating every row is logged.
  EXPECT_EQ(teste::LerLog().find("todas serao alteradas"), std::string::npos);

  // The statements were logged, with the secret columns masked.
  const std::string log = teste::LerLog();
  EXPECT_NE(log.find("SQL-UPDATE"), std::string::npos);
  // Part of the new company name in the log shows that the update values were logged.
  EXPECT_NE(log.find(alterada.unn_ds_razao_social.substr(0, 20)), std::string::npos);
  for (const TEmpresa* fonte : {&e, &alterada}) {
    for (const TPropriedade& p : fonte->Descricao().propriedades) {
      if (!p.secreto || p.tipo != TipoDeclarado::String) continue;
      const std::string valor = std::get<std::string>(fonte->LerValor(p));
      // For each secret text property, the value up to its first blank, e.g. unn_ds_nfe_pin-1018
      // for the first record, must not appear anywhere in the log, for either record.
      EXPECT_EQ(log.find(valor.substr(0, valor.find(' '))), std::string::npos) << p.nome;
    }
  }
}

TEST_F(EmpresaBancoTest, TabelaVaziaDaRegistroVazio) {
  TEmpresaDao dao(Banco());
  // An empty table reads as a default-constructed record, whatever the key.
  const TEmpresa lida = dao.Read(1);
  const TEmpresa vazia;
  for (const TPropriedade& p : vazia.Descricao().propriedades) {
    EXPECT_TRUE(vazia.LerValor(p) == lida.LerValor(p)) << p.nome;
  }
  // False, while the setter turns empty text into true, so reading an empty table writes no value
  // through it.
  EXPECT_FALSE(lida.AcordoTefAtivo);
  EXPECT_EQ(dao.getCnpjEmpresa(), "");
  // A missing row gives an empty Valor, not an error.
  EXPECT_TRUE(std::holds_alternative<std::monostate>(dao.getCampoEmpresa("cnpj")));
  EXPECT_EQ(dao.BandeiraConecta(), "");
}

TEST_F(EmpresaBancoTest, DuasLinhasSaoAvisadasNaAlteracao) {
  // Two rows are written directly, bypassing the DAO.
  Banco().Executar("insert into empresa (idq, cnpj) values (1, 'a'), (2, 'b')");
  TEmpresaDao dao(Banco());
  TEmpresa e;
  e.unn_ds_cnpj = "c";
  // The update still succeeds, and the two-row count is logged once.
  EXPECT_TRUE(dao.alterar(e));
  EXPECT_EQ(LinhasDoLog("EMPRESA tem 2 linhas").size(), 1u);
}

TEST_F(EmpresaBancoTest, ConsultasDaEmpresa) {
  Banco().Executar(
      "insert into empresa (idq, cnpj, estado, unn_ds_nfe_pin, idscriptservicos) "
      "values (17, '12.345.678/0001-95', 'SP', '4321', 9)");
  TEmpresaDao dao(Banco());
  TResultado r = dao.ConsultarDadosEmpresa();
  ASSERT_EQ(r.Linhas(), 1);
  // Columns come back under property names: idq reads as unn_cd_unidade_negocio.
  EXPECT_EQ(r.NomeColuna(0), "unn_cd_unidade_negocio");
  EXPECT_EQ(r.Texto(0, 0), "17");
  EXPECT_EQ(dao.getCnpjEmpresa(), "12.345.678/0001-95");

  struct Caso {
    const char* coluna;
    Valor esperado;
  };
  // Any column can be read by name, case-insensitively as IDQ shows, including idscriptservicos,
  // which TEmpresa does not map. A null column gives an empty Valor.
  const std::vector<Caso> casos = {
      {"estado", Valor(std::string("SP"))},
      {"IDQ", Valor(int32_t{17})},
      {"idscriptservicos", Valor(int32_t{9})},
      {"unn_ds_premmia", Valor()},
  };
  for (const Caso& c : casos) EXPECT_TRUE(dao.getCampoEmpresa(c.coluna) == c.esperado) << c.coluna;
  // A name that is empty, lists two columns, carries a statement, starts with a digit or holds a
  // quote throws Erro.
  for (const char* ruim : {"", "cnpj, unn_ds_nfe_pin", "cnpj from empresa; drop table empresa --", "1cnpj", "cnpj'"}) {
    EXPECT_THROW(dao.getCampoEmpresa(ruim), Erro) << ruim;
  }
  // The rejected names left the row as it was.
  EXPECT_EQ(dao.getCnpjEmpresa(), "12.345.678/0001-95");
}

TEST_F(EmpresaBancoTest, BandeiraConectaDoComponente) {
  Banco().Executar("insert into empresa (idq) values (1)");
  struct Caso {
    const char* nome;
    const char* json;  // nullptr: null column
    const char* esperado;
  };
  // Only the first array element's imagemPosto counts. One exact brand text, compared
  // case-sensitively, gives T, and any other non-blank text gives I. Null, empty, malformed or
  // non-array JSON, a first element without the member, and a blank brand all give empty text.
  const std::vector<Caso> casos = {
      {"null", nullptr, ""},
      {"empty text", "", ""},
      {"malformed", "[{\"imagemPosto\":\"Texaco\"", ""},
      {"empty array", "[]", ""},
      {"object, not array", "{\"imagemPosto\":\"Texaco\"}", ""},
      {"Texaco", "[{\"imagemPosto\":\"Texaco\",\"id\":1}]", "T"},
      {"case matters", "[{\"imagemPosto\":\"texaco\"}]", "I"},
      {"another brand", "[{\"imagemPosto\":\"Ipiranga\"}]", "I"},
      {"only the first element counts", "[{\"imagemPosto\":\"Ipiranga\"},{\"imagemPosto\":\"Texaco\"}]", "I"},
      {"first element without brand", "[{\"id\":1},{\"imagemPosto\":\"Texaco\"}]", ""},
      {"blank brand", "[{\"imagemPosto\":\"\"}]", ""},
  };
  TEmpresaDao dao(Banco());
  for (const Caso& c : casos) {
    // Literal quotes the JSON as an SQL string; nullptr writes SQL null.
    Banco().Executar(std::string("update empresa set ipp_js_component = ") +
                     (c.json ? Banco().Literal(c.json) : std::string("null")));
    EXPECT_EQ(dao.BandeiraConecta(), c.esperado) << c.nome;
  }
}

TEST_F(EmpresaBancoTest, FipePorPlaca) {
  TFipeDao dao(Banco());
  TFipe f;
  f.fip_ds_placa = "ABC1D23";
  f.fip_js_dados = R"({"modelo":"GOL 1.0","ano":2019})";
  f.fip_ds_combustivel = "Flex";
  f.fip_ds_modelo = "GOL 1.0";
  ASSERT_TRUE(dao.incluir(f));
  // The insert fills the key from the sequence.
  EXPECT_GT(f.fip_cd_fipe, 0);
  TFipe aspa;
  // A quote in the plate and in the model must round-trip.
  aspa.fip_ds_placa = "XY'Z9876";
  aspa.fip_js_dados = "{}";
  aspa.fip_ds_combustivel = "Diesel";
  aspa.fip_ds_modelo = "D'ONOFRIO";
  ASSERT_TRUE(dao.incluir(aspa));

  const TFipe achada = dao.consultarPorPlaca("ABC1D23");
  EXPECT_EQ(achada.fip_cd_fipe, f.fip_cd_fipe);
  EXPECT_EQ(achada.fip_js_dados, f.fip_js_dados);
  EXPECT_EQ(achada.fip_ds_combustivel, "Flex");
  EXPECT_EQ(achada.fip_ds_modelo, "GOL 1.0");

  const TFipe comAspa = dao.consultarPorPlaca("XY'Z9876");
  EXPECT_EQ(comAspa.fip_cd_fipe, aspa.fip_cd_fipe);
  EXPECT_EQ(comAspa.fip_ds_modelo, "D'ONOFRIO");

  // An unknown plate, a plate with a quote and an or clause, and empty text each find nothing and
  // return a default record with key 0.
  for (const char* ausente : {"ZZZ0000", "ABC1D23' or '1'='1", ""}) {
    const TFipe nada = dao.consultarPorPlaca(ausente);
    EXPECT_EQ(nada.fip_cd_fipe, 0) << ausente;
    EXPECT_EQ(nada.fip_ds_placa, "") << ausente;
  }
  // One row per plate.
  TFipe repetida = f;
  // Inserting the same plate again throws.
  EXPECT_ANY_THROW(dao.incluir(repetida));
}

class CidadeBancoTest : public EmpresaBancoTest {
 protected:
  void SetUp() override {
    EmpresaBancoTest::SetUp();
    if (IsSkipped()) return;
    // Five cities in three states, one name with a quote doubled for SQL.
    Banco().Executar(
        "insert into cidades (codigo, nome, uf) values "
        "(3550308, 'SAO PAULO', 'SP'), (3509502, 'CAMPINAS', 'SP'), (3547304, 'SANTA BARBARA D''OESTE', 'SP'), "
        "(3304557, 'RIO DE JANEIRO', 'RJ'), (5300108, 'BRASILIA', 'DF')");
  }
};

TEST_F(CidadeBancoTest, CodigoIbgePorUfENome) {
  struct Caso {
    const char* uf;
    const char* nome;
    int32_t codigo;
  };
  // The match ignores case and accents in both the state and the name, and no match gives 0.
  const std::vector<Caso> casos = {
      {"SP", "SAO PAULO", 3550308},
      {"sp", "são paulo", 3550308},
      {"SP", "São Paulo", 3550308},
      {"Sp", "Santa Bárbara d'Oeste", 3547304},
      {"DF", "Brasília", 5300108},
      {"RJ", "São Paulo", 0},
      {"SP", "Sao Paulo' or '1'='1", 0},
      {"", "", 0},
  };
  TCidadeDao dao(Banco());
  for (const Caso& c : casos) EXPECT_EQ(dao.getCodigoIBGE(c.uf, c.nome), c.codigo) << c.uf << "/" << c.nome;
}

TEST_F(CidadeBancoTest, CidadesDeUmEstadoPorNome) {
  TCidadeDao dao(Banco());
  TResultado r = dao.Consultar("SP");
  // Only the three SP cities, in two columns named after the properties, sorted by name.
  ASSERT_EQ(r.Linhas(), 3);
  ASSERT_EQ(r.Colunas(), 2);
  EXPECT_EQ(r.NomeColuna(0), "cid_cd_cidade");
  EXPECT_EQ(r.NomeColuna(1), "cid_ds_cidade");
  EXPECT_EQ(r.Texto(0, 1), "CAMPINAS");
  EXPECT_EQ(r.Texto(1, 1), "SANTA BARBARA D'OESTE");
  EXPECT_EQ(r.Texto(2, 1), "SAO PAULO");
  EXPECT_EQ(r.Texto(2, 0), "3550308");
  // A quote in the state finds nothing and does not fail.
  EXPECT_EQ(dao.Consultar("S'P").Linhas(), 0);
}

TEST_F(CidadeBancoTest, ListasDeCidadesEEstados) {
  TCidadeDao dao(Banco());
  // The state comes from OBJ.UF of the JSON request. The answer lists that state's cities with
  // their codes, in name order.
  const std::string cidades = dao.ListaCidade(R"({"OBJ":{"UF":"SP"}})");
  const auto campinas = cidades.find("CAMPINAS");
  const auto santa = cidades.find("SANTA BARBARA D");
  const auto saoPaulo = cidades.find("SAO PAULO");
  ASSERT_NE(campinas, std::string::npos) << cidades;
  ASSERT_NE(santa, std::string::npos) << cidades;
  ASSERT_NE(saoPaulo, std::string::npos) << cidades;
  EXPECT_LT(campinas, santa);
  EXPECT_LT(santa, saoPaulo);
  EXPECT_NE(cidades.find("3550308"), std::string::npos);
  EXPECT_EQ(cidades.find("RIO DE JANEIRO"), std::string::npos);

  // This text names no state, so no city comes back.
  const std::string nenhuma = dao.ListaCidade(R"({"OBJ":{"UF":"X' or '1'='1"}})");
  EXPECT_EQ(nenhuma.find("SAO PAULO"), std::string::npos);

  // The states of the cities table, each once, in alphabetical order.
  const std::string estados = dao.ListaEstado("{}");
  const auto df = estados.find("\"DF\"");
  const auto rj = estados.find("\"RJ\"");
  const auto sp = estados.find("\"SP\"");
  ASSERT_NE(df, std::string::npos) << estados;
  ASSERT_NE(rj, std::string::npos) << estados;
  ASSERT_NE(sp, std::string::npos) << estados;
  EXPECT_LT(df, rj);
  EXPECT_LT(rj, sp);
  // SP appears once although three SP cities exist.
  EXPECT_EQ(estados.find("\"SP\"", sp + 1), std::string::npos);
}

}  // namespace
}  // namespace vorzo
