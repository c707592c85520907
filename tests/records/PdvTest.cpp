/*
 * Checks the POS record's mapping and its data-access object against a test database. The first
 * test compares the entity description with kMapaPdv property by property and checks which
 * properties are flagged secret. Before each database test, the fixture registers the entity and
 * creates its table. PdvCompleto builds a row with every property set, and EsperarIguais compares
 * two records through the description. The database tests insert such rows, read them back by key
 * or code, and check lists, single-value lookups and a lookup through the configpista table,
 * including codes with quotes that must match only literally.
 */
#include "records/Pdv.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/DataHora.hpp"
#include "support/EsquemaTeste.hpp"
#include "framework/Log.hpp"
#include "support/BancoTeste.hpp"
#include "support/Suporte.hpp"
#include "support/TesteEntidades.hpp"

namespace vorzo {
namespace {

using teste::PropriedadeEsperada;

// The POS row's properties in declaration order, as the station's table names them.
const std::vector<PropriedadeEsperada> kMapaPdv = {
      {"pdv_cd_pdv", "idq", TipoDeclarado::Integer},
      {"pdv_ds_pdv", "pdv", TipoDeclarado::String},
      {"pdv_ds_referencia", "codpdv", TipoDeclarado::String},
      {"pdv_ds_md5", "pdv_ds_md5", TipoDeclarado::String},
      {"pdv_fl_tipo", "tipo", TipoDeclarado::String},
      {"pdv_fl_pista", "pista", TipoDeclarado::String},
      {"pdv_fl_ativo", "operando", TipoDeclarado::String},
      {"pdv_fl_situacao", "situ", TipoDeclarado::String},
      {"pdv_cd_estoque", "pdv_cd_estoque", TipoDeclarado::Integer},
      {"pdv_cd_sat_equipamento", "pdv_cd_sat_equipamento", TipoDeclarado::Integer},
      {"pdv_cd_centro_custo", "pdv_cd_centro_custo", TipoDeclarado::Integer},
      {"pdv_cd_componente_ipiranga", "pdv_cd_componente_ipiranga", TipoDeclarado::Integer},
      {"pdv_ds_client_id", "pdv_ds_client_id", TipoDeclarado::String},
      {"pdv_ds_client_secret", "pdv_ds_client_secret", TipoDeclarado::String},
      {"pdv_ds_token_ipp", "pdv_ds_token_ipp", TipoDeclarado::String},
      {"pdv_ts_token_ipp", "pdv_ts_token_ipp", TipoDeclarado::TDateTime},
      {"pdv_ds_qrcode_base_64", "pdv_ds_qrcode_base_64", TipoDeclarado::String},
      {"pdv_ds_qrcode", "pdv_ds_qrcode", TipoDeclarado::String},
      {"pdv_ds_session_code", "pdv_ds_session_code", TipoDeclarado::String},
      {"pdv_dt_validade_session_code", "pdv_dt_validade_session_code", TipoDeclarado::TDate},
      {"pdv_cd_ppi", "pdv_cd_ppi", TipoDeclarado::Integer},
      {"pdv_cd_conta", "pdv_cd_conta", TipoDeclarado::Integer},
      {"pdv_ds_token_sanvitron", "pdv_ds_token_sanvitron", TipoDeclarado::String},
      {"pdv_ts_token_sanvitron", "pdv_ts_token_sanvitron", TipoDeclarado::TDateTime},
      {"pdv_cd_br_vibra", "pdv_ds_br_vibra", TipoDeclarado::String},
};

TEST(PdvMapeamento, PropriedadesColunasETipos) {
  const TDescricaoEntidade& d = DescricaoDe<TPdv>();
  EXPECT_EQ(d.tabela, "pdv");
  EXPECT_EQ(d.chaves, std::vector<std::string>{"idq"});
  EXPECT_EQ(d.referencia, "codpdv");
  EXPECT_TRUE(d.geradaQry.empty());
  // The loop pairs d.propriedades with kMapaPdv by index, so the declaration order must match
  // exactly; asserting the size first stops the test before either vector is indexed past its end.
  ASSERT_EQ(d.propriedades.size(), kMapaPdv.size());
  for (std::size_t i = 0; i < kMapaPdv.size(); ++i) {
    const TPropriedade& p = d.propriedades[i];
    EXPECT_EQ(p.nome, kMapaPdv[i].nome) << i;
    EXPECT_EQ(p.campo, kMapaPdv[i].coluna) << p.nome;
    EXPECT_EQ(p.tipo, kMapaPdv[i].tipo) << p.nome;
  }
  // Exactly these three are expected to be secret. The client id is then checked as not secret,
  // and the database test relies on the same split when it looks for the id, but not the secrets,
  // in the log.
  for (const char* nome : {"pdv_ds_client_secret", "pdv_ds_token_ipp", "pdv_ds_token_sanvitron"}) {
    EXPECT_TRUE(d.PorNome(nome)->secreto) << nome;
  }
  EXPECT_FALSE(d.PorNome("pdv_ds_client_id")->secreto);
}

class PdvBancoTest : public teste::TesteEntidadeComBanco {
 protected:
  void SetUp() override {
    TesteEntidadeComBanco::SetUp();
    // Returns early when the base setup skipped the test, so no entity is registered and no table
    // is created.
    if (IsSkipped()) return;
    RegistrarEntidade<TPdv>();
    // The entity is registered before its table is created from the same description the mapping
    // test checks.
    CriarTabelas(Banco(), {&DescricaoDe<TPdv>()});
  }

  // Every mapped property is filled, and the key goes into the text fields, so rows with different
  // keys differ in name, client data and tokens. The timestamps go into the dias field through
  // CodificarDataHora, with zero milliseconds.
  static TPdv PdvCompleto(int32_t chave, std::string codigo) {
    TPdv p;
    p.pdv_cd_pdv = chave;
    // The name holds an apostrophe and a non-ASCII letter, so the insert and the reads must carry
    // both through unchanged.
    p.pdv_ds_pdv = "CAIXA D'ÁGUA " + std::to_string(chave);
    p.pdv_ds_referencia = std::move(codigo);
    p.pdv_ds_md5 = "0cc175b9c0f1b6a831c399e269772661";
    p.pdv_fl_tipo = "P";
    p.pdv_fl_pista = "S";
    p.pdv_fl_ativo = "S";
    p.pdv_fl_situacao = "A";
    p.pdv_cd_estoque = 3;
    p.pdv_cd_sat_equipamento = 4;
    p.pdv_cd_centro_custo = 5;
    p.pdv_cd_componente_ipiranga = 6;
    p.pdv_ds_client_id = "cliente-" + std::to_string(chave);
    p.pdv_ds_client_secret = "segredo-cliente-" + std::to_string(chave);
    p.pdv_ds_token_ipp = "token-ipp-" + std::to_string(chave);
    p.pdv_ts_token_ipp.dias = CodificarDataHora(PartesDataHora{2025, 6, 7, 8, 9, 10, 0});
    p.pdv_ds_qrcode_base_64 = "iVBORw0KGgo=";
    p.pdv_ds_qrcode = "https://exemplo/qr";
    p.pdv_ds_session_code = "sessao";
    p.pdv_dt_validade_session_code.dias = CodificarDataHora(PartesDataHora{2025, 12, 31, 0, 0, 0, 0});
    p.pdv_cd_ppi = 7;
    p.pdv_cd_conta = 8;
    p.pdv_ds_token_sanvitron = "token-sanvitron-" + std::to_string(chave);
    p.pdv_ts_token_sanvitron.dias = CodificarDataHora(PartesDataHora{2025, 1, 2, 3, 4, 5, 0});
    p.pdv_cd_br_vibra = "BR77";
    return p;
  }

  // Compares the value of each property in the expected record's description, so a property added
  // to the mapping is covered without changing this helper; the property name labels any mismatch.
  static void EsperarIguais(const TPdv& esperado, const TPdv& lido) {
    for (const TPropriedade& p : esperado.Descricao().propriedades) {
      EXPECT_TRUE(esperado.LerValor(p) == lido.LerValor(p)) << p.nome;
    }
  }
};

TEST_F(PdvBancoTest, ReadPorChaveEReadReferenciaPorCodigo) {
  TPdvDao dao(Banco());
  TPdv um = PdvCompleto(1, "01");
  // The code 0'2 contains a quote, which ReadReferencia must match literally as part of the value.
  TPdv dois = PdvCompleto(2, "0'2");
  dois.pdv_fl_tipo = "M";
  dois.pdv_cd_br_vibra.clear();
  ASSERT_TRUE(dao.incluir(um));
  ASSERT_TRUE(dao.incluir(dois));
  // The code was cleared on the record and the column is now set to null, so reading back checks
  // that a null column loads as the empty string.
  Banco().Executar("update pdv set pdv_ds_br_vibra = null where idq = 2");

  EsperarIguais(um, dao.Read(1));
  EsperarIguais(dois, dao.Read(2));
  EsperarIguais(um, dao.ReadReferencia("01"));
  const TPdv lido = dao.ReadReferencia("0'2");
  EsperarIguais(dois, lido);
  EXPECT_EQ(lido.pdv_cd_br_vibra, "");

  // The statements were logged with the integration secrets masked.
  const std::string log = teste::LerLog();
  // The client id is not secret and must appear in the logged statements; the three secret values
  // must not appear in any form.
  EXPECT_NE(log.find("cliente-1"), std::string::npos);
  for (const char* segredo : {"segredo-cliente-", "token-ipp-", "token-sanvitron-"}) {
    EXPECT_EQ(log.find(segredo), std::string::npos) << segredo;
  }
}

TEST_F(PdvBancoTest, NaoEncontradoDaEntidadeVazia) {
  TPdvDao dao(Banco());
  TPdv um = PdvCompleto(1, "01");
  ASSERT_TRUE(dao.incluir(um));
  // A default TPdv; every failed lookup must equal it property by property, not just in key and
  // code.
  const TPdv vazio;
  struct Caso {
    const char* nome;
    TPdv lido;
  };
  // Asking for 1 where the code is 01 shows that codes are compared as whole text, not as numbers
  // or prefixes. The quoted case would return the stored row if the value were pasted into the
  // condition.
  const std::vector<Caso> casos = {
      {"Read of a missing key", dao.Read(99)},
      {"ReadReferencia of a missing code", dao.ReadReferencia("99")},
      {"code is compared whole", dao.ReadReferencia("1")},
      {"quote cannot widen the condition", dao.ReadReferencia("x' or '1'='1")},
      {"empty code", dao.ReadReferencia("")},
  };
  for (const Caso& c : casos) {
    EXPECT_EQ(c.lido.pdv_cd_pdv, 0) << c.nome;
    EXPECT_EQ(c.lido.pdv_ds_referencia, "") << c.nome;
    EsperarIguais(vazio, c.lido);
  }
}

TEST_F(PdvBancoTest, ListasEConsultasPorCodigo) {
  TPdvDao dao(Banco());
  // Both lists are empty on an empty table, with no rows and no error.
  EXPECT_TRUE(dao.Consultar().empty());
  EXPECT_EQ(dao.ConsultaPDVMobile().Linhas(), 0);

  TPdv um = PdvCompleto(1, "02");
  TPdv dois = PdvCompleto(2, "01");
  dois.pdv_fl_tipo = "M";
  TPdv tres = PdvCompleto(3, "03");
  tres.pdv_fl_tipo = "M";
  for (TPdv* p : {&um, &dois, &tres}) ASSERT_TRUE(dao.incluir(*p));
  // Key 2 now has a null account and a null flag column, which the lookup cases below read as 0
  // and false.
  Banco().Executar("UPDATE pdv SET pdv_cd_conta = NULL, pdv_ds_br_vibra = NULL WHERE idq = 2");

  std::vector<int32_t> porCodigo;
  for (const TPdv& p : dao.Consultar()) porCodigo.push_back(p.pdv_cd_pdv);
  // Consultar orders by code, not key: codes 01, 02 and 03 belong to keys 2, 1 and 3, so index 1
  // holds key 1.
  EXPECT_EQ(porCodigo, (std::vector<int32_t>{2, 1, 3}));
  EsperarIguais(um, dao.Consultar()[1]);

  // Only the two rows of type M (keys 2 and 3) are listed, in code order, with just the key, name
  // and code columns.
  TResultado moveis = dao.ConsultaPDVMobile();
  ASSERT_EQ(moveis.Colunas(), 3);
  EXPECT_EQ(moveis.NomeColuna(0), "pdv_cd_pdv");
  EXPECT_EQ(moveis.NomeColuna(1), "pdv_ds_pdv");
  EXPECT_EQ(moveis.NomeColuna(2), "pdv_ds_referencia");
  ASSERT_EQ(moveis.Linhas(), 2);
  EXPECT_EQ(moveis.Texto(0, 0), "2");
  EXPECT_EQ(moveis.Texto(0, 2), "01");
  EXPECT_EQ(moveis.Texto(1, 0), "3");

  struct Caso {
    const char* codigo;
    int32_t conta;
    bool brVibra;
  };
  // A null column, a missing POS, an empty code and a quoted code all give 0 and false instead of
  // an error.
  const std::vector<Caso> casos = {
      {"02", 8, true},
      {"01", 0, false},   // both columns null
      {"99", 0, false},   // no such POS
      {"", 0, false},
      {"0' or '1'='1", 0, false},
  };
  for (const Caso& c : casos) {
    EXPECT_EQ(dao.getConta(c.codigo), c.conta) << c.codigo;
    EXPECT_EQ(dao.BrVibraAtivo(c.codigo), c.brVibra) << c.codigo;
  }
}

TEST_F(PdvBancoTest, PdvPorNumeroDoTerminalTef) {
  // Creates the configpista table that the terminal lookup reads, which this fixture does not
  // create on its own.
  Banco().Executar(OverlayDe("configpista"));
  TPdvDao dao(Banco());
  for (auto [chave, codigo] : std::vector<std::pair<int32_t, const char*>>{{1, "01"}, {2, "02"}, {3, "03"}, {4, "04"}}) {
    TPdv p = PdvCompleto(chave, codigo);
    ASSERT_TRUE(dao.incluir(p));
  }
  // POS 03 takes the default value; POS 01's setting is blank; POS 04 has the number under
  // another key.
  Banco().Executar(
      "INSERT INTO configpista (codpdv, grupo, chave_configuracao, valor_configuracao, valor_padrao) VALUES "
      "('02', 'TEF', 'TEF_NUMERO_TERMINAL', 'T0002', NULL), "
      "('03', 'TEF', 'tef_numero_terminal', ' ', 'T0003'), "
      "('01', 'TEF', 'TEF_NUMERO_TERMINAL', '', ''), "
      "('04', 'TEF', 'TEF_CODIGO_LOJA', 'T0004', NULL)");
  struct Caso {
    const char* numero;
    int32_t chave;
  };
  // A padded number still finds POS 02, so the argument is trimmed. POS 03 is found through its
  // default because its value is blank, and its lowercase key still matches. POS 04's number sits
  // under another key, so it gives 0. Partial and % numbers give 0, so the match is whole and % is
  // literal. Empty and blank numbers give 0 instead of matching POS 01's blank setting.
  const std::vector<Caso> casos = {
      {"T0002", 2}, {" T0002 ", 2}, {"T0003", 3}, {"T0004", 0}, {"T000", 0}, {"T000%", 0}, {"", 0}, {"  ", 0},
  };
  for (const Caso& c : casos) EXPECT_EQ(dao.getPdvCdPdvPorNumeroTerminal(c.numero), c.chave) << c.numero;
}

}  // namespace
}  // namespace vorzo
