#include "forecourt/Preset.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "forecourt/Bico.hpp"
#include "forecourt/RegistroEntidades.hpp"
#include "framework/DataHora.hpp"
#include "support/EsquemaTeste.hpp"
#include "framework/GenericDAO.hpp"
#include "framework/Log.hpp"
#include "framework/Relogio.hpp"
#include "support/BancoTeste.hpp"
#include "support/Suporte.hpp"

namespace vorzo {
namespace {

struct ColunaEsperada {
  const char* propriedade;
  const char* coluna;
  TipoDeclarado tipo;
};

void ConferirMapa(const TDescricaoEntidade& d, const std::vector<ColunaEsperada>& mapa) {
  ASSERT_EQ(d.propriedades.size(), mapa.size()) << d.classe;
  for (std::size_t i = 0; i < mapa.size(); ++i) {
    const TPropriedade& p = d.propriedades[i];
    EXPECT_EQ(p.nome, mapa[i].propriedade) << d.classe << " " << i;
    EXPECT_EQ(p.campo, mapa[i].coluna) << p.nome;
    EXPECT_EQ(p.tipo, mapa[i].tipo) << p.nome;
    EXPECT_FALSE(p.foreingKey || p.readOnly || p.truncar != 0 || p.secreto) << p.nome;
  }
}

// The test tables are generated from these mappings, so only this check holds them to the
// station's real column names.
TEST(PresetMapeamento, TabelasChavesEColunas) {
  const TDescricaoEntidade& p = DescricaoDe<TPreset>();
  EXPECT_EQ(p.tabela, "preset_bico_bomba");
  EXPECT_EQ(p.chaves, std::vector<std::string>{"idpreset"});
  EXPECT_EQ(p.geradaQry, "select nextval('preset_bico_bomba_idpreset_seq' ) ");
  EXPECT_EQ(SequenciaDe(p), "preset_bico_bomba_idpreset_seq");
  ConferirMapa(p, {
                      {"idpreset", "idpreset", TipoDeclarado::Integer},
                      {"codcb", "codcb", TipoDeclarado::String},
                      {"codpdv", "codpdv", TipoDeclarado::String},
                      {"matfuncionario", "matfuncionario", TipoDeclarado::String},
                      {"idqprod", "idqprod", TipoDeclarado::String},
                      {"codabastecimento", "codabastecimento", TipoDeclarado::Integer},
                      {"valor", "valor", TipoDeclarado::Real},
                      {"situacao", "situacao", TipoDeclarado::String},
                      {"valor_realizado", "valor_realizado", TipoDeclarado::Real},
                      {"preco_especial", "preco_especial", TipoDeclarado::Real},
                      {"pbb_cd_tipo_preset", "pbb_cd_tipo_preset", TipoDeclarado::Integer},
                  });

  const TDescricaoEntidade& i = DescricaoDe<TPresetIdentificado>();
  EXPECT_EQ(i.tabela, "preset_identificado");
  EXPECT_EQ(i.chaves, std::vector<std::string>{"pri_cd_preset"});
  EXPECT_EQ(SequenciaDe(i), "preset_identificado_pri_cd_preset_seq");
  ConferirMapa(i, {
                      {"pri_cd_preset", "pri_cd_preset", TipoDeclarado::Integer},
                      {"pri_ds_string_preset", "pri_ds_string_preset", TipoDeclarado::String},
                      {"pri_ds_string_funcionario", "pri_ds_string_funcionario", TipoDeclarado::String},
                      {"pri_ds_cod_concentrador", "pri_ds_cod_concentrador", TipoDeclarado::String},
                      {"pri_vl_valor", "pri_vl_valor", TipoDeclarado::Double},
                  });
}

// ---------------------------------------------------------------------------------------------
// Against the test database: nozzles 01 and 02 behind card reader 01 of controller 1, 03 behind
// its reader 02, and 04 behind reader 01 of controller 2.

// One preset row: its nozzle, state and queue moment in minutes before now (nullopt: none).
struct Linha {
  const char* bico;
  const char* situacao;
  std::optional<int> minutosAtras;
};

class PresetBancoTest : public teste::TesteComBanco {
 protected:
  void SetUp() override {
    TesteComBanco::SetUp();
    if (IsSkipped()) return;
    RegistrarEntidadesForecourt();
    const Instante t0 = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
    DefinirRelogio([t0] { return t0; });
    agora_ = AgoraDias();
    CriarTabelas(Banco(), {&DescricaoDe<TPreset>(), &DescricaoDe<TPresetIdentificado>(), &DescricaoDe<TBico>()});
    TGenericDAO<TBico> bicos(Banco());
    struct Leitor {
      const char* bico;
      const char* sensor;
      int32_t concentrador;
    };
    for (const Leitor& l : {Leitor{"01", "01", 1}, Leitor{"02", "01", 1}, Leitor{"03", "02", 1}, Leitor{"04", "01", 2}}) {
      TBico b;
      b.bic_ds_referencia = l.bico;
      b.bic_ds_sensor_idf = l.sensor;
      b.bic_cd_concentrador = l.concentrador;
      ASSERT_TRUE(bicos.incluir(b));
    }
  }
  void TearDown() override {
    DefinirRelogio({});
    TesteComBanco::TearDown();
  }

  // Stores the rows in order (keys rising) and answers their keys.
  std::vector<int32_t> Gravar(const std::vector<Linha>& linhas) {
    Banco().Executar("DELETE FROM preset_bico_bomba");
    TPresetDao dao(Banco());
    std::vector<int32_t> chaves;
    for (const Linha& l : linhas) {
      TPreset p;
      p.codcb = l.bico;
      p.situacao = l.situacao;
      p.valor = 20;
      EXPECT_TRUE(dao.incluir(p));
      const std::string momento =
          l.minutosAtras ? "'" + FormatarDataHoraIso(agora_ - *l.minutosAtras / 1440.0) + "'" : "NULL";
      Banco().Executar("UPDATE preset_bico_bomba SET datapreset = " + momento +
                       " WHERE idpreset = " + std::to_string(p.idpreset));
      chaves.push_back(p.idpreset);
    }
    return chaves;
  }

  double agora_ = 0;
  teste::RaizTemporaria raiz_;
};

TEST_F(PresetBancoTest, PresetGravadoELidoPorChave) {
  TPresetDao dao(Banco());
  TPreset p;
  p.codcb = "02";
  p.codpdv = "003";
  p.matfuncionario = "0042";
  p.idqprod = "00101";
  p.valor = 50.5;
  p.situacao = "P";
  p.preco_especial = 5.679;
  p.pbb_cd_tipo_preset = 1;
  ASSERT_TRUE(dao.incluir(p));
  ASSERT_GT(p.idpreset, 0);
  // The fueling that carries the preset out closes it.
  p.codabastecimento = 777;
  p.valor_realizado = 50.49;
  p.situacao = "R";
  ASSERT_TRUE(dao.alterar(p));
  const TPreset lido = dao.Read(p.idpreset);
  EXPECT_EQ(lido.ToJson(), p.ToJson());
}

TEST_F(PresetBancoTest, UltimoPresetPendenteOuNaoEnviado) {
  struct Caso {
    const char* nome;
    std::vector<Linha> linhas;
    int esperado;  // index into linhas; -1: none
  };
  const std::vector<Caso> casos = {
      {"tabela vazia", {}, -1},
      {"somente executando e realizado", {{"01", "E", 1}, {"02", "R", 2}}, -1},
      {"pendente", {{"01", "P", 5}}, 0},
      {"nao enviado mais novo que pendente", {{"01", "P", 10}, {"02", "N", 5}, {"03", "E", 1}}, 1},
      {"pendente mais novo que nao enviado", {{"01", "N", 10}, {"02", "P", 5}}, 1},
      {"ordem pelo momento, nao pela chave", {{"01", "P", 1}, {"02", "P", 30}}, 0},
      {"sem momento fica por ultimo", {{"01", "P", std::nullopt}, {"02", "P", 60}}, 1},
      {"somente sem momento", {{"01", "R", 1}, {"02", "P", std::nullopt}}, 1},
      {"mesmo momento: a chave mais alta", {{"01", "P", 5}, {"02", "N", 5}}, 1},
      {"minusculas nao sao situacoes", {{"01", "p", 1}, {"02", "n", 2}}, -1},
  };
  TPresetDao dao(Banco());
  for (const Caso& c : casos) {
    const std::vector<int32_t> chaves = Gravar(c.linhas);
    const TPreset p = dao.getUltimoPreset();
    EXPECT_EQ(p.idpreset, c.esperado < 0 ? 0 : chaves[c.esperado]) << c.nome;
    if (c.esperado >= 0) {
      EXPECT_EQ(p.codcb, c.linhas[c.esperado].bico) << c.nome;
    }
  }
}

TEST_F(PresetBancoTest, PresetExecutandoPorBicoEPorSensor) {
  // Row indexes: 0 and 1 executing on 01, 2 executing on 03 (newest), 3 pending on 02, 4
  // executing on 02 without a moment, 5 carried out on 01 (newest of all).
  const std::vector<Linha> linhas = {
      {"01", "E", 20}, {"01", "E", 8}, {"03", "E", 2}, {"02", "P", 1}, {"02", "E", std::nullopt}, {"01", "R", 0},
  };
  struct Caso {
    const char* nome;
    bool porSensor;
    const char* argumento;
    int32_t concentrador;  // of the reader
    int esperado;          // index into linhas; -1: none
  };
  const std::vector<Caso> casos = {
      {"bico com dois executando: o mais novo", false, "01", 0, 1},
      {"bico com executando sem momento", false, "02", 0, 4},
      {"outro bico", false, "03", 0, 2},
      {"bico sem preset", false, "09", 0, -1},
      {"codigo que nao e bico", false, "01' OR '1' = '1", 0, -1},
      {"sensor de dois bicos: o mais novo com momento", true, "01", 1, 1},
      {"sensor de um bico", true, "02", 1, 2},
      // Reader 01 of controller 2 serves only nozzle 04, which runs no preset.
      {"sensor de mesmo numero em outro concentrador", true, "01", 2, -1},
      {"sensor sem bico", true, "09", 1, -1},
      {"sensor vazio", true, "", 1, -1},
  };
  const std::vector<int32_t> chaves = Gravar(linhas);
  TPresetDao dao(Banco());
  for (const Caso& c : casos) {
    const TPreset p = c.porSensor ? dao.getPresetExecutandoPorSensor(c.argumento, c.concentrador)
                                  : dao.getPresetExecutandoPorBico(c.argumento);
    EXPECT_EQ(p.idpreset, c.esperado < 0 ? 0 : chaves[c.esperado]) << c.nome;
    EXPECT_EQ(p.situacao, c.esperado < 0 ? "" : "E") << c.nome;
  }
}

TEST_F(PresetBancoTest, ProximaReferenciaDaSequencia) {
  TPresetDao dao(Banco());
  const int32_t primeira = dao.getProximoReferencia();
  EXPECT_EQ(primeira, 1);
  EXPECT_EQ(dao.getProximoReferencia(), primeira + 1);
}

TEST_F(PresetBancoTest, PresetIdentificadoGravadoEEncontrado) {
  TPresetIdentificadoDao dao(Banco());
  auto novo = [&](const char* preset, const char* funcionario, const char* cbc, double valor) {
    TPresetIdentificado p;
    p.pri_ds_string_preset = preset;
    p.pri_ds_string_funcionario = funcionario;
    p.pri_ds_cod_concentrador = cbc;
    p.pri_vl_valor = valor;
    EXPECT_TRUE(dao.incluir(p));
    return p;
  };
  const TPresetIdentificado a = novo("0000000000000001", "TAG-A", "0A", 30.125);
  const TPresetIdentificado b = novo("  0000000000000002 ", "TAG-B", "0B", 10);
  ASSERT_GT(a.pri_cd_preset, 0);
  EXPECT_EQ(b.pri_cd_preset, a.pri_cd_preset + 1);

  // The key read back as written, the volume kept to its three decimals.
  const TPresetIdentificado lido = dao.Read(a.pri_cd_preset);
  EXPECT_EQ(lido.ToJson(), a.ToJson());

  struct Caso {
    const char* argumento;
    const char* funcionario;  // nullptr: none
  };
  const std::vector<Caso> casos = {
      {"0000000000000001", "TAG-A"},
      {"  0000000000000001  ", "TAG-A"},  // blanks around the argument
      {"0000000000000002", "TAG-B"},       // blanks around the stored number
      {" 0000000000000002", "TAG-B"},
      {"1", nullptr},                      // the number is compared as text
      {"0000000000000009", nullptr},
      {"", nullptr},
      {"   ", nullptr},
      {"0000000000000001' OR '1' = '1", nullptr},
  };
  for (const Caso& c : casos) {
    const std::optional<TPresetIdentificado> p = dao.ConsultaPorIdPreset(c.argumento);
    ASSERT_EQ(p.has_value(), c.funcionario != nullptr) << "'" << c.argumento << "'";
    if (p) {
      EXPECT_EQ(p->pri_ds_string_funcionario, c.funcionario) << "'" << c.argumento << "'";
    }
  }
}

TEST_F(PresetBancoTest, PresetIdentificadoSemNumeroBrancoNaoEEncontrado) {
  // A row with a blank number (never written by this server) is not the preset of a fueling
  // without a second card.
  Banco().Executar(
      "INSERT INTO preset_identificado (pri_ds_string_preset, pri_ds_string_funcionario, "
      " pri_ds_cod_concentrador, pri_vl_valor) VALUES ('  ', 'TAG-X', '0A', 1)");
  TPresetIdentificadoDao dao(Banco());
  EXPECT_FALSE(dao.ConsultaPorIdPreset("").has_value());
  EXPECT_FALSE(dao.ConsultaPorIdPreset(" ").has_value());
}

TEST_F(PresetBancoTest, PresetIdentificadoExigeTodasAsColunas) {
  // The table as the upgrade list creates it: a missing attendant is refused, not stored empty.
  EXPECT_THROW(Banco().Executar("INSERT INTO preset_identificado (pri_ds_string_preset, "
                                " pri_ds_cod_concentrador, pri_vl_valor) VALUES ('1', '0A', 1)"),
               ErroBanco);
  EXPECT_THROW(Banco().Executar("INSERT INTO preset_identificado (pri_ds_string_preset, "
                                " pri_ds_string_funcionario, pri_ds_cod_concentrador, pri_vl_valor) "
                                " VALUES ('1', 'T', '0AB', 1)"),
               ErroBanco);
}

}  // namespace
}  // namespace vorzo
