#include "forecourt/AbastecimentoDao.hpp"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <atomic>
#include <barrier>
#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "forecourt/Bico.hpp"
#include "forecourt/Cripto.hpp"
#include "forecourt/NaoFiscal.hpp"
#include "forecourt/RegistroEntidades.hpp"
#include "framework/DataHora.hpp"
#include "framework/Erro.hpp"
#include "support/EsquemaTeste.hpp"
#include "framework/Log.hpp"
#include "framework/Texto.hpp"
#include "platform/Caminhos.hpp"
#include "records/Cliente.hpp"
#include "records/Funcionario.hpp"
#include "records/Produto.hpp"
#include "records/RegistroEntidades.hpp"
#include "support/BancoTeste.hpp"
#include "support/Suporte.hpp"

namespace vorzo {
namespace {

namespace fs = std::filesystem;

const std::string kChave = "Zq7Lm2Rt9Vx4Bn6Kc1Hd8Fg3Js5Wp0Ya7Ue2Io9Tr4Ew6Qs1Dz3X";  // 52

class AbastecimentoDaoTest : public teste::TesteComBanco {
 protected:
  void SetUp() override {
    TesteComBanco::SetUp();
    if (IsSkipped()) return;
    RegistrarEntidadesFramework();
    RegistrarEntidadesForecourt();
    RegistrarEntidadesCadastros();
    CriarTabelas(Banco(), {&DescricaoDe<TAbastecimento>(), &DescricaoDe<TCripto>(), &DescricaoDe<TBico>(),
                           &DescricaoDe<TTanque>(), &DescricaoDe<TAbastecimentoImpressora>(),
                           &DescricaoDe<TProduto>(), &DescricaoDe<TFuncionario>(), &DescricaoDe<TCaixa>(),
                           &DescricaoDe<TClienteVeiculo>()});
    DefinirChaveIntegridade(kChave);
  }
  void TearDown() override {
    DefinirChaveIntegridade(std::nullopt);
    TesteComBanco::TearDown();
  }

  std::string Campo(const std::string& sql) { return Campo(Banco(), sql); }
  static std::string Campo(TConexao& c, const std::string& sql) {
    TResultado r = c.Executar(sql);
    return r.Linhas() > 0 && !r.Nulo(0, 0) ? std::string(r.Texto(0, 0)) : "<null>";
  }
  std::string DaLinha(const char* coluna, int32_t id) {
    return Campo(std::string("SELECT ") + coluna + " FROM abastecimentos WHERE controle = " + std::to_string(id));
  }
  // The digest computed here, apart from the code under test.
  std::string DigestoEsperado(int32_t id) {
    return Campo("SELECT md5(CAST(json_strip_nulls(to_json(a)) AS text) || '" + kChave +
                 "') FROM abastecimentos a WHERE a.controle = " + std::to_string(id));
  }
  std::string SeloGravado(int32_t id) {
    return Campo("SELECT cri_ds_md5 FROM cripto WHERE cri_id_registro = " + std::to_string(id));
  }
  int LinhasSelo(int32_t id) {
    return std::stoi(Campo("SELECT count(*) FROM cripto WHERE cri_id_registro = " + std::to_string(id)));
  }
  std::string Log() const { return teste::LerLog(); }

  static TAbastecimento Novo(const std::string& bico = "01", double total = 50, double litros = 10) {
    TAbastecimento a;
    a.abt_cd_bico = bico;
    a.abt_vl_abastecimento = total;
    a.abt_vl_volume_abastecido = litros;
    a.abt_vl_preco_unitario = 5;
    a.abt_vl_preco_cadastro = 5;
    a.pro_ds_referencia = "000010";
    a.abt_dt_abastecimento.dias = CodificarDataHora({2025, 3, 5});
    a.abt_tm_abastecimento.dias = CodificarDataHora({1899, 12, 30, 14, 7, 9});
    a.abt_vl_encerrante_automacao = 1010;
    a.abt_vl_encerrante_final = 510;
    return a;
  }
  int32_t Incluir(TAbastecimento a) {
    TAbastecimentoDao dao(Banco());
    EXPECT_TRUE(dao.incluir(a));
    return a.abt_cd_abastecimento;
  }

  teste::RaizTemporaria raiz_;
};

// ---- The seal ----

TEST_F(AbastecimentoDaoTest, IncluirGravaUmSeloIgualAoDigestoDaLinha) {
  TAbastecimentoDao dao(Banco());
  TAbastecimento a = Novo();
  ASSERT_TRUE(dao.incluir(a));
  const int32_t id = a.abt_cd_abastecimento;
  ASSERT_GT(id, 0);
  const std::string selo = SeloGravado(id);
  EXPECT_EQ(selo.size(), 32u);
  EXPECT_EQ(selo.find_first_not_of("0123456789abcdef"), std::string::npos) << selo;
  EXPECT_EQ(selo, DigestoEsperado(id));
  EXPECT_EQ(dao.ConsultarMd5(id), selo);
  EXPECT_EQ(LinhasSelo(id), 1);
  EXPECT_EQ(TCriptoDao(Banco()).ConsultarPorIdRegistro(id).cri_ds_md5, selo);
  EXPECT_EQ(TCriptoDao(Banco()).ConsultarPorIdRegistro(id + 1000).cri_id_cripto, 0);
  // The constant is never written to the log.
  EXPECT_EQ(Log().find(kChave), std::string::npos);
}

// A row written as literal values, and the digest of its text followed by kChave, worked out once
// outside this program:
//   printf '%s' '<kTextoLinha><kChave>' | md5sum
// Anything that changes the text the database digests (the float digits of the session: 0.3
// instead of 0.30000000000000004 gives 44b502e6..., the order or form of the columns, how the
// constant is appended) changes the seal and fails here.
TEST_F(AbastecimentoDaoTest, SeloDeUmaLinhaConhecida) {
  Banco().Executar(
      "INSERT INTO abastecimentos (controle, bomba, litros, total, pu, abt_vl_preco_cadastro, data, hora, codpro, "
      "abt_ds_uuid) VALUES (7, '01', 0.1::float8 + 0.2::float8, 50.5, 4.999, 5, '2025-03-05', '14:07:09', "
      "'000010', '0123456789abcdef0123456789abcdef')");
  const char* const kTextoLinha =
      R"({"controle":7,"total":50.5,"pu":4.999,"bomba":"01","codpro":"000010","data":"2025-03-05",)"
      R"("hora":"14:07:09","litros":0.30000000000000004,"abt_vl_preco_cadastro":5,)"
      R"("abt_ds_uuid":"0123456789abcdef0123456789abcdef","abt_bl_integracao_xodoapp":false})";
  const char* const kSelo = "1dc3be8bf9bd35e9a0b3f8886d51bbe9";
  EXPECT_EQ(Campo("SELECT CAST(json_strip_nulls(to_json(a)) AS text) FROM abastecimentos a WHERE controle = 7"),
            kTextoLinha);
  TAbastecimentoDao dao(Banco());
  EXPECT_EQ(dao.CriptografarAbastecimento(7), kSelo);
  EXPECT_EQ(SeloGravado(7), kSelo);
}

TEST_F(AbastecimentoDaoTest, AlterarSelaCadaAlteracaoEMantemUmaLinhaDeSelo) {
  TAbastecimentoDao dao(Banco());
  TAbastecimento a = Novo();
  ASSERT_TRUE(dao.incluir(a));
  const int32_t id = a.abt_cd_abastecimento;
  const std::string inicial = SeloGravado(id);

  // Read back and stored unchanged: the same row, the same digest.
  TAbastecimento lido = dao.Read(id);
  ASSERT_TRUE(dao.alterar(lido));
  EXPECT_EQ(SeloGravado(id), inicial);
  ASSERT_TRUE(dao.alterar(lido));
  EXPECT_EQ(SeloGravado(id), inicial);

  lido.abt_ds_observacao = "conferido";
  ASSERT_TRUE(dao.alterar(lido));
  const std::string alterado = SeloGravado(id);
  EXPECT_NE(alterado, inicial);
  EXPECT_EQ(alterado, DigestoEsperado(id));
  EXPECT_EQ(LinhasSelo(id), 1);

  // A column the entity does not map counts as well.
  Banco().Executar("UPDATE abastecimentos SET tolvani = 'E' WHERE controle = " + std::to_string(id));
  EXPECT_EQ(SeloGravado(id), alterado) << "a direct update does not reseal";
  EXPECT_EQ(dao.CriptografarAbastecimento(id), DigestoEsperado(id));
  EXPECT_NE(SeloGravado(id), alterado);
  EXPECT_EQ(LinhasSelo(id), 1);

  // Nothing stored, nothing sealed.
  TAbastecimento inexistente = Novo();
  inexistente.abt_cd_abastecimento = id + 1000;
  EXPECT_FALSE(dao.alterar(inexistente));
  EXPECT_EQ(LinhasSelo(id + 1000), 0);
  EXPECT_THROW(dao.CriptografarAbastecimento(id + 1000), Erro);
}

TEST_F(AbastecimentoDaoTest, GravacoesPeloTipoGenericoTambemSaoSeladas) {
  TAbastecimentoDao dao(Banco());
  TGenericDAO<TAbastecimento>& generico = dao;
  TAbastecimento a = Novo();
  ASSERT_TRUE(generico.incluir(a));
  EXPECT_EQ(SeloGravado(a.abt_cd_abastecimento), DigestoEsperado(a.abt_cd_abastecimento));
  a.abt_ds_observacao = "pelo tipo generico";
  ASSERT_TRUE(generico.alterar(a));
  EXPECT_EQ(SeloGravado(a.abt_cd_abastecimento), DigestoEsperado(a.abt_cd_abastecimento));

  a.abt_ds_observacao = "alterar dados";
  ASSERT_TRUE(generico.AlterarDados(a, "abt_ds_observacao", Banco()));
  EXPECT_EQ(DaLinha("abt_ds_observacao", a.abt_cd_abastecimento), "alterar dados");
  EXPECT_EQ(SeloGravado(a.abt_cd_abastecimento), DigestoEsperado(a.abt_cd_abastecimento));

  TAbastecimento b = Novo("02");
  ASSERT_TRUE(generico.IncluirDados(b, true));
  ASSERT_GT(b.abt_cd_abastecimento, 0);
  EXPECT_EQ(SeloGravado(b.abt_cd_abastecimento), DigestoEsperado(b.abt_cd_abastecimento));
}

TEST_F(AbastecimentoDaoTest, SemConstanteNadaEGravado) {
  struct Caso {
    const char* nome;
    std::optional<std::string> definida;  // nullopt: read from the settings file
    std::string ini;                      // settings file content ("" none)
    const char* mensagem;                 // what the terminal gets
    const char* trecho;                   // part of the log line
  };
  const char* kSemChave = "Constante de integridade não configurada no servidor.";
  const char* kInvalida = "Constante de integridade inválida na configuração do servidor.";
  const std::vector<Caso> casos = {
      {"sem arquivo", std::nullopt, "", kSemChave, "nao configurada"},
      {"arquivo sem a chave", std::nullopt, "[SEGURANCA]\r\nTOKEN_ACESSO=abc\r\n", kSemChave, "nao configurada"},
      {"chave vazia", std::nullopt, "[SEGURANCA]\r\nCHAVE_INTEGRIDADE=\r\n", kSemChave, "nao configurada"},
      {"curta", std::string("abc123"), "", kInvalida, "sao 52 letras"},
      {"com simbolo", kChave.substr(0, 51) + "-", "", kInvalida, "sao 52 letras"},
  };
  TAbastecimentoDao dao(Banco());
  DefinirChaveIntegridade(kChave);
  TAbastecimento existente = Novo();
  ASSERT_TRUE(dao.incluir(existente));
  const std::string seloAntes = SeloGravado(existente.abt_cd_abastecimento);
  const fs::path ini = plataforma::MapearCaminho("C:\\Mirtelo\\Conf\\PDVService.ini");
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    std::error_code ec;
    fs::remove(ini, ec);
    if (!c.ini.empty()) {
      fs::create_directories(ini.parent_path());
      teste::GravarArquivo(ini, c.ini);
    }
    DefinirChaveIntegridade(c.definida);
    const size_t logAntes = teste::LerLog().size();

    TAbastecimento a = Novo("09");
    try {
      dao.incluir(a);
      ADD_FAILURE() << "stored without a valid constant";
    } catch (const Erro& e) {
      EXPECT_EQ(std::string(e.what()), c.mensagem);
    }
    // The log names the key and the file for the technician, never the value.
    const std::string log = teste::LerLog().substr(logAntes);
    EXPECT_NE(log.find(c.trecho), std::string::npos) << log;
    EXPECT_NE(log.find("CHAVE_INTEGRIDADE da secao SEGURANCA de " + ini.string()), std::string::npos) << log;
    if (c.definida) {
      EXPECT_EQ(log.find(*c.definida), std::string::npos) << "value in the log";
    }
    TAbastecimento alterado = existente;
    alterado.abt_ds_observacao = "sem selo";
    EXPECT_THROW(dao.alterar(alterado), Erro);
    EXPECT_THROW(dao.LimparAbastecimentosReservados(0, 1), Erro);
    EXPECT_EQ(Campo("SELECT count(*) FROM abastecimentos"), "1");
    EXPECT_EQ(DaLinha("abt_ds_observacao", existente.abt_cd_abastecimento), "<null>");
    EXPECT_EQ(SeloGravado(existente.abt_cd_abastecimento), seloAntes);
  }
  DefinirChaveIntegridade(kChave);
}

TEST_F(AbastecimentoDaoTest, ConstanteLidaDoArquivoDeConfiguracao) {
  const fs::path ini = plataforma::MapearCaminho("C:\\Mirtelo\\Conf\\PDVService.ini");
  fs::create_directories(ini.parent_path());
  teste::GravarArquivo(ini, "[BANCO DE DADOS]\r\nIP=x\r\n[SEGURANCA]\r\nCHAVE_INTEGRIDADE=" + kChave + "\r\n");
  DefinirChaveIntegridade(std::nullopt);
  EXPECT_EQ(ChaveIntegridade(), kChave);
  const int32_t id = Incluir(Novo());
  EXPECT_EQ(SeloGravado(id), DigestoEsperado(id));
}

TEST_F(AbastecimentoDaoTest, LinhaESeloVoltamJuntos) {
  TAbastecimentoDao dao(Banco());
  Banco().Begin();
  TAbastecimento a = Novo();
  ASSERT_TRUE(dao.incluir(a));
  EXPECT_EQ(LinhasSelo(a.abt_cd_abastecimento), 1) << "sealed inside the caller's transaction";
  Banco().Rollback();
  EXPECT_EQ(Campo("SELECT count(*) FROM abastecimentos"), "0");
  EXPECT_EQ(Campo("SELECT count(*) FROM cripto"), "0");

  // Without a transaction of the caller, a write whose seal fails leaves nothing behind.
  const int32_t id = Incluir(Novo());
  Banco().Executar("ALTER TABLE cripto ADD CONSTRAINT cripto_recusa CHECK (cri_ds_md5 IS NULL) NOT VALID");
  TAbastecimento b = Novo("02");
  EXPECT_THROW(dao.incluir(b), ErroBanco);
  EXPECT_FALSE(Banco().EmTransacao());
  EXPECT_EQ(Campo("SELECT count(*) FROM abastecimentos"), "1");
  TAbastecimento c = dao.Read(id);
  c.abt_ds_observacao = "perdida";
  EXPECT_THROW(dao.alterar(c), ErroBanco);
  EXPECT_EQ(DaLinha("abt_ds_observacao", id), "<null>");
}

// ---- Insert: UUID, nozzle, tank, printer queue ----

TEST_F(AbastecimentoDaoTest, IncluirDaUuidSoQuandoFalta) {
  TAbastecimentoDao dao(Banco());
  TAbastecimento sem = Novo();
  ASSERT_TRUE(dao.incluir(sem));
  EXPECT_EQ(sem.abt_ds_uuid.size(), 32u);
  EXPECT_EQ(sem.abt_ds_uuid.find_first_not_of("0123456789abcdef"), std::string::npos) << sem.abt_ds_uuid;
  EXPECT_EQ(DaLinha("abt_ds_uuid", sem.abt_cd_abastecimento), sem.abt_ds_uuid);

  TAbastecimento outro = Novo();
  ASSERT_TRUE(dao.incluir(outro));
  EXPECT_NE(outro.abt_ds_uuid, sem.abt_ds_uuid);

  TAbastecimento com = Novo();
  com.abt_ds_uuid = "6f1c2d3e4f5a4b6c8d7e9f0a1b2c3d4e";
  ASSERT_TRUE(dao.incluir(com));
  EXPECT_EQ(DaLinha("abt_ds_uuid", com.abt_cd_abastecimento), "6f1c2d3e4f5a4b6c8d7e9f0a1b2c3d4e");
}

TEST_F(AbastecimentoDaoTest, IncluirLevaEncerrantesAoBicoEVolumeAoTanque) {
  TBico b;
  b.bic_ds_referencia = "01";
  b.bic_cd_tanque = "T1";
  b.bic_vl_preco = 5.79;
  b.bic_cd_impressora_disparo = 4;
  b.bic_vl_encerrante_fiscal = 1;
  TBico semImpressora = b;
  semImpressora.bic_ds_referencia = "02";
  semImpressora.bic_cd_impressora_disparo = 0;
  TBicoDao bicos(Banco());
  ASSERT_TRUE(bicos.incluir(b));
  ASSERT_TRUE(bicos.incluir(semImpressora));
  Banco().Executar("INSERT INTO tanques (codtan, qtdeat, vendasturno) VALUES ('T1', 1000, 100)");
  // Another writer changes the price after the nozzle was read: the fueling must not undo it.
  Banco().Executar("UPDATE bombas SET preco = 6.19");

  struct Caso {
    const char* nome;
    const char* bico;
    const char* imprimiu;
    bool alteraBicoETanque;
    int pedidos;
  };
  const std::vector<Caso> casos = {
      {"rejeitado", "01", "X", false, 0},
      {"normal com impressora", "01", "", true, 1},
      {"normal sem impressora", "02", "", true, 0},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    const std::string antes = Campo("SELECT ultimoabastecimento || '|' || bic_vl_encerrante_automacao || '|' || "
                                    "coalesce(ultimovalorabastecido, 0) FROM bombas WHERE codbom = '" +
                                    std::string(c.bico) + "'");
    const std::string tanqueAntes = Campo("SELECT qtdeat || '|' || vendasturno FROM tanques");
    TAbastecimento a = Novo(c.bico, 50.25, 8.678);
    TBico doBanco = bicos.Read(c.bico);
    a.Bico(doBanco);
    a.abt_fl_imprimiu = c.imprimiu;
    a.abt_ds_erro = *c.imprimiu ? "rejeitado" : "";
    a.abt_vl_encerrante_automacao = 2345.678;
    a.abt_vl_encerrante_final = 1345.678;
    const int32_t id = Incluir(a);
    EXPECT_EQ(SeloGravado(id), DigestoEsperado(id));
    const std::string depois = Campo("SELECT ultimoabastecimento || '|' || bic_vl_encerrante_automacao || '|' || "
                                     "coalesce(ultimovalorabastecido, 0) FROM bombas WHERE codbom = '" +
                                     std::string(c.bico) + "'");
    if (c.alteraBicoETanque) {
      EXPECT_EQ(depois, "1345.678|2345.678|50.25");
      const double volume = std::stod(tanqueAntes.substr(0, tanqueAntes.find('|'))) - 8.678;
      const double vendas = std::stod(tanqueAntes.substr(tanqueAntes.find('|') + 1)) + 50.25;
      EXPECT_NEAR(std::stod(Campo("SELECT qtdeat FROM tanques")), volume, 1e-9);
      EXPECT_NEAR(std::stod(Campo("SELECT vendasturno FROM tanques")), vendas, 1e-9);
    } else {
      EXPECT_EQ(depois, antes);
      EXPECT_EQ(Campo("SELECT qtdeat || '|' || vendasturno FROM tanques"), tanqueAntes);
    }
    EXPECT_EQ(Campo("SELECT count(*) FROM abastecimento_impressora WHERE abi_cd_abastecimento = " + std::to_string(id) +
                    " AND abi_cd_impressora = 4 AND NOT abi_bl_impresso AND abi_ts_pedido IS NOT NULL"),
              std::to_string(c.pedidos));
  }
  // The rest of the nozzle row is as it was: the other writer's price, zeros not turned to null.
  EXPECT_EQ(Campo("SELECT preco || '|' || multiplicador FROM bombas WHERE codbom = '01'"), "6.19|0");
}

TEST_F(AbastecimentoDaoTest, PrecoDeCadastroVazioVemDoProdutoOuDoPreco) {
  Banco().Executar("INSERT INTO produtos (idq, codpro, nompro, valvenda) VALUES (1, '000010', 'GASOLINA', 6.29)");
  struct Caso {
    const char* produto;
    double cadastro;
    const char* esperado;
  };
  for (const Caso& c : std::vector<Caso>{{"000010", 0, "6.29"}, {"000099", 0, "5"}, {"000010", 5.89, "5.89"}}) {
    TAbastecimento a = Novo();
    a.pro_ds_referencia = c.produto;
    a.abt_vl_preco_cadastro = c.cadastro;
    const int32_t id = Incluir(a);
    EXPECT_EQ(DaLinha("abt_vl_preco_cadastro", id), c.esperado) << c.produto << " " << c.cadastro;
    EXPECT_EQ(SeloGravado(id), DigestoEsperado(id)) << "the seal digests the row as stored";
  }
}

// ---- The table's rules ----

TEST_F(AbastecimentoDaoTest, RegrasDaTabelaChegamAoChamador) {
  struct Caso {
    const char* nome;
    const char* preparo;  // SQL run first; %ID% is the fueling's id
    const char* imprimiu;
    const char* motivo;
    const char* erro;  // empty: accepted
  };
  const std::vector<Caso> casos = {
      {"vendido sem item", "", "S", "", "Quitação do abastecimento com dados invalidos"},
      {"vendido com item", "INSERT INTO itemped (idabast) VALUES (%ID%)", "S", "", ""},
      {"afericao sem registro", "", "A", "", "Afericao com dados invalidos"},
      {"afericao com registro", "INSERT INTO afericao (afe_cd_abastecimento) VALUES (%ID%)", "A", "", ""},
      {"fracionado sem filhos", "", "F", "", "Fracionamento com dados invalidos"},
      {"fracionado com filho",
       "INSERT INTO abastecimentos (controle, controle_origem) VALUES (nextval('abastecimentos_controle_seq'), %ID%)",
       "F", "", ""},
      {"rejeitado sem motivo", "", "X", "", "Erro"},
      {"rejeitado com motivo", "", "X", "ENCERRANTE ZERADO", ""},
      {"U sem tolvani", "", "U", "", "Erro"},
      {"U com tolvani", "UPDATE abastecimentos SET tolvani = 'U' WHERE controle = %ID%", "U", "", ""},
      {"E com outro tolvani", "UPDATE abastecimentos SET tolvani = 'U' WHERE controle = %ID%", "E", "", "Erro"},
      {"valor desconhecido", "", "Z", "", "Erro"},
      {"item sem marcar vendido", "INSERT INTO itemped (idabast) VALUES (%ID%)", "", "outro motivo",
       "Abastecimento já foi finalizado em outra venda"},
      {"fracionado desfeito", "UPDATE abastecimentos SET imprimiu = 'F' WHERE controle = %ID%", "",
       "", "Abastecimento Fracionado não pode ser alterado!"},
  };
  TAbastecimentoDao dao(Banco());
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    Banco().Begin();
    const int32_t id = Incluir(Novo());
    TAbastecimento a = dao.Read(id);
    const std::string seloAntes = SeloGravado(id);
    if (*c.preparo) {
      Banco().Executar("ALTER TABLE abastecimentos DISABLE TRIGGER USER");
      Banco().Executar(SubstituirTexto(c.preparo, "%ID%", std::to_string(id)));
      Banco().Executar("ALTER TABLE abastecimentos ENABLE TRIGGER USER");
    }
    a.abt_fl_imprimiu = c.imprimiu;
    a.abt_ds_erro = c.motivo;
    if (*c.erro) {
      try {
        dao.alterar(a);
        ADD_FAILURE() << "accepted";
      } catch (const ErroBanco& e) {
        EXPECT_STREQ(e.what(), c.erro);
      }
    } else {
      EXPECT_TRUE(dao.alterar(a));
      EXPECT_EQ(DaLinha("imprimiu", id), c.imprimiu);
      EXPECT_NE(SeloGravado(id), seloAntes);
      EXPECT_EQ(SeloGravado(id), DigestoEsperado(id));
    }
    Banco().Rollback();
  }
}

TEST_F(AbastecimentoDaoTest, LeituraEAlteracaoPassamPelaGuardaDeLitrosTotalEPreco) {
  TAbastecimentoDao dao(Banco());
  // Values that need 16 or 17 significant digits to read back the same.
  TAbastecimento a = Novo("01", 0.1 + 0.2, 1.0 / 3.0);
  a.abt_vl_preco_unitario = 5.789 * 1.1;
  a.abt_vl_abastecimento = 12.34;  // cut to 2 decimals on insert
  const int32_t id = Incluir(a);
  // As the POS program may have stored it: an amount that the insert here would have cut.
  Banco().Executar("ALTER TABLE abastecimentos DISABLE TRIGGER abastecimento_alteracao; "
                   "UPDATE abastecimentos SET total = 0.1::float8 + 0.2::float8 WHERE controle = " + std::to_string(id) + "; "
                   "ALTER TABLE abastecimentos ENABLE TRIGGER abastecimento_alteracao");
  ASSERT_EQ(DaLinha("total", id), "0.30000000000000004");
  TAbastecimento lido = dao.Read(id);
  lido.abt_ds_observacao = "relido";
  EXPECT_TRUE(dao.alterar(lido));
  EXPECT_EQ(DaLinha("abt_ds_observacao", id), "relido");

  lido.abt_vl_volume_abastecido += 0.001;
  try {
    dao.alterar(lido);
    ADD_FAILURE() << "litres changed by a user other than suporte";
  } catch (const ErroBanco& e) {
    EXPECT_STREQ(e.what(), "Permison Denied");
  }
}

// ---- The claim ----

// Every refused POS, reading the fueling again after its refusal, finds the winner's mark: the
// refusal text of the sale operations names the POS that holds the fueling.
TEST_F(AbastecimentoDaoTest, DezesseisPdvsDisputamUmAbastecimento) {
  const int32_t id = Incluir(Novo());
  constexpr int kPdvs = 16;
  std::vector<std::unique_ptr<TConexao>> conexoes;
  for (int i = 0; i < kPdvs; ++i) conexoes.push_back(NovaConexao());
  std::barrier largada(kPdvs);
  std::atomic<int> vencedores{0};
  std::atomic<int> vencedor{0};
  std::atomic<int> falhas{0};
  std::vector<std::string> relidos(kPdvs);
  std::vector<std::thread> pdvs;
  for (int i = 0; i < kPdvs; ++i) {
    pdvs.emplace_back([&, i] {
      TConexao& c = *conexoes[static_cast<std::size_t>(i)];
      try {
        c.Begin();
        TAbastecimentoDao dao(c);
        TAbastecimento a;
        a.abt_cd_abastecimento = id;
        a.abt_ds_observacao = "reservado pelo " + std::to_string(i + 1);
        largada.arrive_and_wait();
        if (dao.ReservarAbastecimento(a, i + 1, "abt_ds_observacao")) {
          ++vencedores;
          vencedor = i + 1;
          // Hold the claim a moment so the others queue up behind its row lock.
          std::this_thread::sleep_for(std::chrono::milliseconds(100));
          c.Commit();
        } else {
          relidos[static_cast<std::size_t>(i)] = dao.Read(id).abt_fl_tipo;
          c.Rollback();
        }
      } catch (...) {
        ++falhas;
      }
    });
  }
  for (std::thread& t : pdvs) t.join();
  EXPECT_EQ(falhas.load(), 0);
  ASSERT_EQ(vencedores.load(), 1);
  const std::string marca = std::to_string(vencedor.load());
  EXPECT_EQ(DaLinha("tipo", id), marca);
  EXPECT_EQ(DaLinha("abt_ds_observacao", id), "reservado pelo " + marca);
  EXPECT_EQ(SeloGravado(id), DigestoEsperado(id));
  EXPECT_EQ(LinhasSelo(id), 1);
  for (int i = 0; i < kPdvs; ++i) {
    if (i + 1 != vencedor.load()) {
      EXPECT_EQ(relidos[static_cast<std::size_t>(i)], marca) << "POS " << i + 1;
    }
  }
  conexoes.clear();
}

// The claim seals the row it wrote in the same statement, and the object form writes the named
// texts beside the mark and takes the row back as stored.
TEST_F(AbastecimentoDaoTest, AReservaSelaALinhaQueGravou) {
  TAbastecimentoDao dao(Banco());
  const int32_t simples = Incluir(Novo());
  const std::string seloLivre = SeloGravado(simples);
  ASSERT_TRUE(dao.ReservarAbastecimento(simples, 4));
  EXPECT_EQ(DaLinha("tipo", simples), "4");
  EXPECT_NE(SeloGravado(simples), seloLivre);
  EXPECT_EQ(SeloGravado(simples), DigestoEsperado(simples));
  EXPECT_EQ(LinhasSelo(simples), 1);

  // A fueling without a seal row gets one.
  const int32_t semSelo = Incluir(Novo());
  Banco().Executar("DELETE FROM cripto WHERE cri_id_registro = " + std::to_string(semSelo));
  ASSERT_TRUE(dao.ReservarAbastecimento(semSelo, 4));
  EXPECT_EQ(SeloGravado(semSelo), DigestoEsperado(semSelo));
  EXPECT_EQ(LinhasSelo(semSelo), 1);

  // What another writer stored since the object was read stays, and comes back in the object;
  // the object's stale copy of a column not named is not written.
  const int32_t id = Incluir(Novo());
  TAbastecimento a = dao.Read(id);
  Banco().Executar("UPDATE abastecimentos SET abt_ds_observacao = 'na pista', abt_ds_placa = 'ABC1234' "
                   "WHERE controle = " + std::to_string(id));
  a.abt_ds_cartao_1 = "TAG-7";
  a.abt_cd_funcionario = "";
  a.abt_ds_observacao = "copia velha";
  ASSERT_TRUE(dao.ReservarAbastecimento(a, 9, "abt_ds_cartao_1, IDFRENTISTA"));
  EXPECT_EQ(DaLinha("concat_ws('|', tipo, abt_ds_cartao_1, abt_ds_observacao, abt_ds_placa)", id),
            "9|TAG-7|na pista|ABC1234");
  EXPECT_EQ(DaLinha("idfrentista", id), "<null>") << "an empty text is written as null";
  EXPECT_EQ(a.abt_fl_tipo, "9");
  EXPECT_EQ(a.abt_ds_observacao, "na pista");
  EXPECT_EQ(a.abt_ds_placa, "ABC1234");
  EXPECT_EQ(a.abt_ds_cartao_1, "TAG-7");
  EXPECT_EQ(a.abt_vl_abastecimento, 50);
  EXPECT_EQ(SeloGravado(id), DigestoEsperado(id));

  // Refused: nothing written, the object as it was.
  TAbastecimento outra = a;
  outra.abt_ds_cartao_1 = "TAG-8";
  outra.abt_ds_observacao = "segunda";
  const std::string seloReservado = SeloGravado(id);
  EXPECT_FALSE(dao.ReservarAbastecimento(outra, 3, "abt_ds_cartao_1"));
  EXPECT_EQ(outra.abt_ds_cartao_1, "TAG-8");
  EXPECT_EQ(outra.abt_ds_observacao, "segunda");
  EXPECT_EQ(DaLinha("concat_ws('|', tipo, abt_ds_cartao_1)", id), "9|TAG-7");
  EXPECT_EQ(SeloGravado(id), seloReservado);
}

TEST_F(AbastecimentoDaoTest, AReservaSoGravaTextosDoAbastecimento) {
  TAbastecimentoDao dao(Banco());
  const int32_t id = Incluir(Novo());
  const std::string selo = SeloGravado(id);
  for (const char* campos : {"abt_vl_abastecimento", "abt_fl_tipo", "tipo", "abt_cd_abastecimento", "nao_existe",
                             "abt_ds_observacao nao_existe"}) {
    SCOPED_TRACE(campos);
    TAbastecimento a;
    a.abt_cd_abastecimento = id;
    a.abt_fl_tipo = "77";
    try {
      dao.ReservarAbastecimento(a, 5, campos);
      ADD_FAILURE() << "claimed";
    } catch (const Erro& e) {
      EXPECT_NE(std::string(e.what()).find("não grava"), std::string::npos) << e.what();
    }
    EXPECT_EQ(DaLinha("tipo", id), "<null>");
    EXPECT_EQ(SeloGravado(id), selo);
  }
}

// The claim belongs to the caller's transaction: a failure after it undoes the mark and the seal,
// and another POS obtains the fueling.
TEST_F(AbastecimentoDaoTest, FalhaDepoisDaReservaDeixaOAbastecimentoLivre) {
  TAbastecimentoDao dao(Banco());
  const int32_t id = Incluir(Novo());
  const std::string selo = SeloGravado(id);
  Banco().Begin();
  TAbastecimento a;
  a.abt_cd_abastecimento = id;
  a.abt_ds_cartao_1 = "TAG-1";
  ASSERT_TRUE(dao.ReservarAbastecimento(a, 2, "abt_ds_cartao_1"));
  EXPECT_THROW(Banco().Executar("INSERT INTO itemped (idabast) VALUES ('nao e numero')"), ErroBanco);
  Banco().Rollback();
  EXPECT_EQ(DaLinha("concat_ws('|', tipo, abt_ds_cartao_1)", id), "");
  EXPECT_EQ(SeloGravado(id), selo);
  EXPECT_EQ(SeloGravado(id), DigestoEsperado(id));

  auto outra = NovaConexao();
  TAbastecimentoDao daoOutra(*outra);
  EXPECT_TRUE(daoOutra.ReservarAbastecimento(id, 6));
  EXPECT_EQ(DaLinha("tipo", id), "6");
  EXPECT_EQ(SeloGravado(id), DigestoEsperado(id));
}

TEST_F(AbastecimentoDaoTest, ReservaDesfeitaLiberaOAbastecimento) {
  const int32_t id = Incluir(Novo());
  auto a = NovaConexao();
  auto b = NovaConexao();
  TAbastecimentoDao daoA(*a);
  a->Begin();
  ASSERT_TRUE(daoA.ReservarAbastecimento(id, 3));
  auto espera = std::async(std::launch::async, [&] {
    TAbastecimentoDao daoB(*b);
    b->Begin();
    const bool obtido = daoB.ReservarAbastecimento(id, 7);
    b->Commit();
    return obtido;
  });
  EXPECT_EQ(espera.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout) << "B waits for A";
  a->Rollback();
  ASSERT_EQ(espera.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_TRUE(espera.get());
  EXPECT_EQ(DaLinha("tipo", id), "7");
}

TEST_F(AbastecimentoDaoTest, ReservaSoDeAbertoELivre) {
  TAbastecimentoDao dao(Banco());
  TAbastecimento rejeitado = Novo();
  rejeitado.abt_fl_imprimiu = "X";
  rejeitado.abt_ds_erro = "motivo";
  const int32_t idRejeitado = Incluir(rejeitado);
  TAbastecimento reservado = Novo();
  reservado.abt_fl_tipo = "2";
  const int32_t idReservado = Incluir(reservado);
  const int32_t livre = Incluir(Novo());

  const std::string seloReservado = SeloGravado(idReservado);
  EXPECT_FALSE(dao.ReservarAbastecimento(idRejeitado, 5));
  EXPECT_FALSE(dao.ReservarAbastecimento(idReservado, 5));
  EXPECT_EQ(DaLinha("tipo", idReservado), "2");
  EXPECT_EQ(SeloGravado(idReservado), seloReservado);
  EXPECT_FALSE(dao.ReservarAbastecimento(livre + 100, 5));
  EXPECT_TRUE(dao.ReservarAbastecimento(livre, 5));
  EXPECT_FALSE(dao.ReservarAbastecimento(livre, 5));
  EXPECT_EQ(DaLinha("tipo", livre), "5");

  // An open fueling that a sale item already took cannot be claimed again.
  const int32_t tomado = Incluir(Novo());
  Banco().Executar("INSERT INTO itemped (idabast) VALUES (" + std::to_string(tomado) + ")");
  try {
    dao.ReservarAbastecimento(tomado, 5);
    ADD_FAILURE() << "claimed";
  } catch (const ErroBanco& e) {
    EXPECT_STREQ(e.what(), "Abastecimento já foi finalizado em outra venda");
  }
}

TEST_F(AbastecimentoDaoTest, LimparReservadosLiberaSoOsAbertosDoPdvEResela) {
  TAbastecimentoDao dao(Banco());
  auto inserir = [&](const char* tipo, const char* imprimiu, int32_t mesa) {
    TAbastecimento a = Novo();
    a.abt_fl_tipo = tipo;
    a.abt_fl_imprimiu = imprimiu;
    a.abt_ds_erro = *imprimiu == 'X' ? "motivo" : "";
    a.abt_cd_mesa = mesa;
    return Incluir(a);
  };
  const int32_t aberto1 = inserir("4", "", 0);
  const int32_t aberto2 = inserir("4", "", 0);
  const int32_t rejeitado = inserir("4", "X", 0);
  const int32_t naMesa = inserir("4", "", 12);
  const int32_t outroPdv = inserir("5", "", 0);
  Banco().Executar("UPDATE abastecimentos SET abt_cd_mesa = NULL WHERE controle = " + std::to_string(aberto2));
  dao.CriptografarAbastecimento(aberto2);

  dao.LimparAbastecimentosReservados(0, 4);
  struct Esperado {
    int32_t id;
    const char* tipo;
  };
  for (const Esperado& e : std::vector<Esperado>{
           {aberto1, "<null>"}, {aberto2, "<null>"}, {rejeitado, "4"}, {naMesa, "4"}, {outroPdv, "5"}}) {
    EXPECT_EQ(DaLinha("tipo", e.id), e.tipo) << e.id;
    EXPECT_EQ(SeloGravado(e.id), DigestoEsperado(e.id)) << e.id;
  }

  // With an id, only that fueling (whatever its sale state).
  const int32_t a = inserir("6", "", 0);
  const int32_t b = inserir("6", "", 0);
  dao.LimparAbastecimentosReservados(a, 6);
  EXPECT_EQ(DaLinha("tipo", a), "<null>");
  EXPECT_EQ(DaLinha("tipo", b), "6");
  EXPECT_EQ(SeloGravado(a), DigestoEsperado(a));
  dao.LimparAbastecimentosReservados(rejeitado, 4);
  EXPECT_EQ(DaLinha("tipo", rejeitado), "<null>");
  EXPECT_EQ(SeloGravado(rejeitado), DigestoEsperado(rejeitado));
}

// ---- Lookups and listings ----

TEST_F(AbastecimentoDaoTest, PorRegistroDoConcentradorEscolheOMaisRecenteEAvisa) {
  TAbastecimentoDao dao(Banco());
  auto inserir = [&](int32_t reg, int32_t concentrador, const char* imprimiu, const char* tipo) {
    TAbastecimento a = Novo();
    a.abt_cd_reg_automacao = reg;
    a.abt_cd_concentrador = concentrador;
    a.abt_fl_imprimiu = imprimiu;
    a.abt_ds_erro = *imprimiu ? "motivo" : "";
    a.abt_fl_tipo = tipo;
    return Incluir(a);
  };
  const int32_t antigo = inserir(77, 1, "", "");
  const int32_t novo = inserir(77, 2, "", "");
  inserir(77, 2, "X", "");
  inserir(77, 1, "", "3");
  const int32_t unico = inserir(78, 1, "", "");

  EXPECT_EQ(dao.ConsultaAbastecimentoPorRegCBC(78).abt_cd_abastecimento, unico);
  EXPECT_EQ(Log().find("ConsultaAbastecimentoPorRegCBC"), std::string::npos);
  EXPECT_EQ(dao.ConsultaAbastecimentoPorRegCBC(77).abt_cd_abastecimento, novo);
  EXPECT_NE(Log().find("ConsultaAbastecimentoPorRegCBC: 2 abastecimentos em aberto com o registro 77 (" +
                       std::to_string(novo) + ", " + std::to_string(antigo) + "); usado o mais recente: " +
                       std::to_string(novo)),
            std::string::npos)
      << Log();
  EXPECT_EQ(dao.ConsultaAbastecimentoPorRegCBC(79).abt_cd_abastecimento, 0);

  EXPECT_EQ(dao.ConsultaMaxRegCBC(1), 78);
  EXPECT_EQ(dao.ConsultaMaxRegCBC(2), 77);
  EXPECT_EQ(dao.ConsultaMaxRegCBC(3), 0) << "a controller without fuelings";
}

TEST_F(AbastecimentoDaoTest, ConsultasPorCartaoTextoUuidEId) {
  TAbastecimentoDao dao(Banco());
  TAbastecimento a = Novo();
  a.abt_ds_cartao_2 = "  CARTAO-9 ";
  a.abt_ds_string_full = " &01 REGISTRO ";
  a.abt_ds_uuid = "aaaabbbbccccddddeeeeffff00001111";
  const int32_t idA = Incluir(a);
  TAbastecimento vendido = Novo();
  vendido.abt_ds_cartao_2 = "CARTAO-8";
  vendido.abt_ds_string_full = "&01 VENDIDO";
  vendido.abt_fl_imprimiu = "X";
  vendido.abt_ds_erro = "motivo";
  const int32_t idVendido = Incluir(vendido);
  TAbastecimento prePago = Novo();
  prePago.abt_ds_uuid = "99990000111122223333444455556666";
  const int32_t idPrePago = Incluir(prePago);
  Banco().Executar("INSERT INTO abastecimento_pre_pago VALUES (" + std::to_string(idPrePago) + ")");

  ASSERT_TRUE(dao.ConsultaAbastecimentoPorCartao2("CARTAO-9").has_value());
  EXPECT_EQ(dao.ConsultaAbastecimentoPorCartao2(" CARTAO-9")->abt_cd_abastecimento, idA);
  EXPECT_FALSE(dao.ConsultaAbastecimentoPorCartao2("CARTAO-8").has_value()) << "sold";
  EXPECT_FALSE(dao.ConsultaAbastecimentoPorCartao2("' OR '1'='1").has_value());
  // The prepaid one is unsold and free with no second card: a blank must not hand it out.
  for (const char* branco : {"", "   "}) {
    EXPECT_FALSE(dao.ConsultaAbastecimentoPorCartao2(branco).has_value()) << "'" << branco << "'";
  }

  EXPECT_EQ(dao.ConsultaAbastecimentoPorString("&01 REGISTRO")->abt_cd_abastecimento, idA);
  EXPECT_EQ(dao.ConsultaAbastecimentoPorString("&01 VENDIDO")->abt_cd_abastecimento, idVendido) << "any state";
  EXPECT_FALSE(dao.ConsultaAbastecimentoPorString("&01 OUTRO").has_value());

  EXPECT_EQ(dao.ConsultarAbastecimentoPendentePrePagoPorUuid("aaaabbbbccccddddeeeeffff00001111").abt_cd_abastecimento,
            idA);
  EXPECT_EQ(dao.ConsultarAbastecimentoPendentePrePagoPorUuid("99990000111122223333444455556666").abt_cd_abastecimento,
            0);

  EXPECT_EQ(dao.ConsultarStatusAbastecimento(" " + std::to_string(idVendido)).abt_fl_imprimiu, "X");
  EXPECT_EQ(dao.ConsultarStatusAbastecimento("999999").abt_cd_abastecimento, 0);
  EXPECT_THROW(dao.ConsultarStatusAbastecimento("1 OR 1=1"), ErroConversao);

  EXPECT_EQ(dao.GetQuantidadeAbastecimentosPendentes(), 2);
  EXPECT_TRUE(dao.PrecoEspecialAplicadoPorCartao(idA) == false);
  Banco().Executar("UPDATE abastecimentos SET abt_vl_preco_cadastro = 6, idcliente = '00045' WHERE controle = " +
                   std::to_string(idA));
  EXPECT_TRUE(dao.PrecoEspecialAplicadoPorCartao(idA));
}

TEST_F(AbastecimentoDaoTest, AbastecimentosDoBicoParaOsTerminais) {
  TAbastecimentoDao dao(Banco());
  Banco().Executar("INSERT INTO produtos (idq, codpro, nompro) VALUES (1, '000010', 'GASOLINA COMUM')");
  Banco().Executar("INSERT INTO funcionarios (idq, matr, nome) VALUES (1, '0012', 'ANA')");
  TAbastecimento a = Novo("01", 50.5, 8.7777);
  a.abt_cd_funcionario = "0012";
  a.abt_tm_abastecimento.dias = CodificarDataHora({1899, 12, 30, 14, 7, 9});
  const int32_t primeiro = Incluir(a);
  const int32_t segundo = Incluir(Novo("01", 20, 4));
  TAbastecimento reservado = Novo("01");
  reservado.abt_fl_tipo = "2";
  Incluir(reservado);
  Incluir(Novo("02"));

  TResultado r = dao.ConsultarAbastecimentosDoBico("01");
  ASSERT_EQ(r.Linhas(), 2);
  EXPECT_EQ(r.Texto(0, r.Coluna("abt_cd_abastecimento")), std::to_string(segundo)) << "newest first";
  EXPECT_EQ(r.Texto(1, r.Coluna("abt_cd_abastecimento")), std::to_string(primeiro));
  for (const char* coluna : {"abt_cd_bico", "abt_vl_volume_abastecido", "abt_vl_abastecimento", "abt_tm_abastecimento",
                             "abt_ds_cartao_2", "fun_ds_funcionario", "pro_ds_produto", "pro_ds_referencia",
                             "abt_ds_cartao_preco", "abt_fl_tipo", "data_hora"}) {
    EXPECT_GE(r.Coluna(coluna), 0) << coluna;
  }
  EXPECT_EQ(r.Texto(1, r.Coluna("data_hora")), "2025-03-05T14:07:09.090Z");
  EXPECT_EQ(r.Texto(1, r.Coluna("fun_ds_funcionario")), "ANA");
  EXPECT_EQ(r.Texto(1, r.Coluna("pro_ds_produto")), "GASOLINA COMUM");
  EXPECT_EQ(r.Texto(1, r.Coluna("abt_vl_volume_abastecido")), "8.7777");

  TResultado porId = dao.ConsultarAbastecimentosPorId(primeiro);
  ASSERT_EQ(porId.Linhas(), 1);
  EXPECT_EQ(porId.Coluna("data_hora"), -1);
  EXPECT_EQ(porId.Texto(0, porId.Coluna("abt_vl_volume_abastecido")), "8.77");
  EXPECT_EQ(dao.ConsultarAbastecimentosPorId(primeiro + 2).Linhas(), 0) << "reserved";

  TResultado baixa = dao.AbastecimentosBaixaAutomatica();
  EXPECT_EQ(baixa.Linhas(), 3);
  const auto lista = dao.ConsultarAbastecimentosBaixaAutomatica();
  ASSERT_EQ(lista.size(), 3u);
  EXPECT_GT(lista[0].abt_cd_abastecimento, lista[1].abt_cd_abastecimento);
}

TEST_F(AbastecimentoDaoTest, ListasDeCartaoPrecoSouTagEBicoETanque) {
  TAbastecimentoDao dao(Banco());
  TBico b;
  b.bic_ds_referencia = "01";
  b.bic_cd_bico = 31;
  ASSERT_TRUE(TBicoDao(Banco()).incluir(b));
  Banco().Executar("INSERT INTO tanques (codtan, idq) VALUES ('T1', 41)");
  TAbastecimento comCartao = Novo();
  comCartao.abt_ds_cartao_preco = "CP1";
  comCartao.tan_ds_referencia = "T1";
  const int32_t idCartao = Incluir(comCartao);
  TAbastecimento tag = Novo();
  tag.abt_bl_sou_tag = true;
  Incluir(tag);
  const int32_t prePago = Incluir(Novo());
  Banco().Executar("INSERT INTO abastecimento_pre_pago VALUES (" + std::to_string(prePago) + ")");
  const int32_t comum = Incluir(Novo());

  const auto cartao = dao.ConsultarAbastecimentosAbertosComCartaoPreco();
  ASSERT_EQ(cartao.size(), 1u);
  EXPECT_EQ(cartao[0].abt_cd_abastecimento, idCartao);
  const auto souTag = dao.ConsultarAbastecimentosSouTag();
  ASSERT_EQ(souTag.size(), 2u);
  EXPECT_EQ(souTag[0].abt_cd_abastecimento, comum);
  EXPECT_EQ(souTag[1].abt_cd_abastecimento, idCartao);

  TResultado r = dao.GetBicoETanqueAbastecimento(idCartao);
  ASSERT_EQ(r.Linhas(), 1);
  EXPECT_EQ(r.Texto(0, r.Coluna("vei_cd_bico")), "31");
  EXPECT_EQ(r.Texto(0, r.Coluna("vei_cd_tanque")), "41");
}

// Sets the process's time zone for the life of the object.
class FusoDoProcesso {
 public:
  explicit FusoDoProcesso(const char* tz) {
    const char* atual = std::getenv("TZ");
    tinha_ = atual != nullptr;
    if (atual) antes_ = atual;
    setenv("TZ", tz, 1);
    tzset();
  }
  ~FusoDoProcesso() {
    if (tinha_) {
      setenv("TZ", antes_.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  bool tinha_ = false;
  std::string antes_;
};

TEST_F(AbastecimentoDaoTest, DatasEmIsoEAbastecimentoPosterior) {
  TAbastecimentoDao dao(Banco());
  FusoDoProcesso fuso("America/Sao_Paulo");
  TAbastecimento a = Novo();
  a.abt_ts_abastecimento.dias = CodificarDataHora({2024, 3, 5, 14, 7, 9, 500});
  const int32_t idA = Incluir(a);
  // Stored with its milliseconds, as the POS program writes it.
  Banco().Executar("UPDATE abastecimentos SET abt_ts_abastecimento = '2024-03-05 14:07:09.5' WHERE controle = " +
                   std::to_string(idA));
  TAbastecimento b = Novo("02");
  b.abt_ts_abastecimento.dias = CodificarDataHora({2024, 3, 5, 14, 7, 10});
  const int32_t idB = Incluir(b);

  EXPECT_EQ(dao.MenorDataHoraISO8601(std::to_string(idB) + "," + std::to_string(idA)), "2024-03-05T17:07:09.500Z");
  EXPECT_EQ(dao.MenorDataHoraISO8601(std::to_string(idB)), "2024-03-05T17:07:10.000Z");
  EXPECT_EQ(dao.MenorDataHoraISO8601(""), "");
  EXPECT_THROW(dao.MenorDataHoraISO8601("1) OR (1=1"), ErroConversao);

  // The machine's offset now marks the stored wall-clock time: not the database session's zone,
  // nor the offset the zone had on the fueling's day (summer time, -02:00, in December 2018).
  Banco().Executar("SET TIME ZONE 'UTC'");
  const int64_t agora2025 = 1741190400;  // 2025-03-05 16:00 UTC
  DefinirRelogio([&] { return Instante(std::chrono::seconds(agora2025)); });
  struct Restaurar {
    ~Restaurar() { DefinirRelogio({}); }
  } restaurar;
  EXPECT_EQ(dao.consultaDataHoraISO(idA), "2025-03-05T14:07:09-03:00");
  Banco().Executar("UPDATE abastecimentos SET data = '2018-12-01' WHERE controle = " + std::to_string(idA));
  EXPECT_EQ(dao.consultaDataHoraISO(idA), "2018-12-01T14:07:09-03:00");
  {
    FusoDoProcesso india("Asia/Kolkata");
    EXPECT_EQ(dao.consultaDataHoraISO(idA), "2018-12-01T14:07:09+05:30");
  }
  EXPECT_EQ(dao.consultaDataHoraISO(idA + 100), "");

  const TDateTime antes{CodificarDataHora({2024, 3, 5, 14, 7, 9})};
  const TDateTime depois{CodificarDataHora({2024, 3, 5, 14, 7, 10})};
  EXPECT_TRUE(dao.ExisteAbastecimentoAnterior("01", antes));
  EXPECT_FALSE(dao.ExisteAbastecimentoAnterior("01", depois));
  EXPECT_TRUE(dao.ExisteAbastecimentoAnterior("02", antes));
  EXPECT_FALSE(dao.ExisteAbastecimentoAnterior("02", depois));
  EXPECT_NE(Log().find("> '2024-03-05 14:07:10'"), std::string::npos) << "the SQL is logged";
}

TEST_F(AbastecimentoDaoTest, PendentesPorFuncionarioECaixa) {
  TAbastecimentoDao dao(Banco());
  const double dia = CodificarDataHora({2025, 3, 5});
  // Shifts 10, 11 and 12 of POS 001 on the same day.
  for (int i = 0; i < 3; ++i) {
    Banco().Executar("INSERT INTO fechacaixa (dtmov, codpdv, turno, idq, cai_cd_caixa) VALUES ('2025-03-05', '001', '" +
                     std::to_string(i + 1) + "º TURNO', " + std::to_string(i + 1) + ", " + std::to_string(10 + i) +
                     ")");
  }
  auto inserir = [&](const char* turno, const char* funcionario) {
    TAbastecimento a = Novo();
    a.abt_dt_abastecimento.dias = dia;
    a.abt_cd_pdv = "001";
    a.abt_ds_turno = turno;
    a.abt_cd_funcionario = funcionario;
    return Incluir(a);
  };
  inserir("3º TURNO", "0012");
  inserir("9º TURNO", "0099");  // no such shift

  struct Caso {
    const char* nome;
    const char* funcionario;
    bool vazio;
    int32_t caixas;
    bool esperado;
  };
  std::vector<Caso> casos = {
      {"qualquer", "", false, 0, true},
      {"do funcionario", "0012", false, 0, true},
      {"de outro funcionario", "0013", false, 0, false},
      {"de turno inexistente", "0099", false, 0, false},
      {"so o caixa atual permitido", "", false, 1, false},
  };
  for (const Caso& c : casos) {
    EXPECT_EQ(dao.PossuiAbastecimentosPendentes(c.funcionario, "001", c.vazio, c.caixas), c.esperado) << c.nome;
  }
  const int32_t antigo = inserir("1º TURNO", "");
  casos = {
      {"turno anterior ao permitido", "", false, 1, true},
      {"dois caixas permitidos", "", false, 2, true},
      {"tres caixas permitidos", "", false, 3, false},
      {"funcionario e vazios", "0013", true, 0, true},
      {"funcionario sem vazios", "0013", false, 0, false},
  };
  for (const Caso& c : casos) {
    EXPECT_EQ(dao.PossuiAbastecimentosPendentes(c.funcionario, "001", c.vazio, c.caixas), c.esperado) << c.nome;
  }
  EXPECT_GT(antigo, 0);
}

TEST_F(AbastecimentoDaoTest, PrecoEspecialDoCartao) {
  TAbastecimentoDao dao(Banco());
  Banco().Executar(
      "INSERT INTO cartao_preco (crp_ds_cartao, crp_ds_produto_referencia, crp_ds_prazo_referencia, "
      "crp_fl_tipo_transacao) VALUES ('C1', '000010', '007', 'T'), ('C2', '000010', '', 'T'), "
      "('C3', '000010', '007', 'D'), ('C4', '000010', NULL, 'T')");
  struct Caso {
    const char* cartao;
    const char* tipo;
    bool esperado;
  };
  for (const Caso& c : std::vector<Caso>{{"C1", "C", true},
                                         {"C2", "C", false},
                                         {"C3", "C", false},
                                         {"C3", "D", true},
                                         {"C4", "C", false},
                                         {"C9", "T", false},
                                         {"C1' OR 'x'='x", "C", false}}) {
    EXPECT_EQ(dao.PossuiPrecoEspecialCartao(c.cartao, "000010", "qualquer", c.tipo), c.esperado)
        << c.cartao << " " << c.tipo;
  }
  EXPECT_FALSE(dao.PossuiPrecoEspecialCartao("C1", "000011", "", "C"));
}

TEST_F(AbastecimentoDaoTest, AbastecimentosAEmitir) {
  TAbastecimentoDao dao(Banco());
  Banco().Executar("INSERT INTO produtos (idq, codpro, nompro) VALUES (1, '000010', 'GASOLINA COMUM')");
  Banco().Executar("INSERT INTO agregado (clv_cd_cliente_veiculo, agregado) VALUES (5, 'XYZ9A88')");
  TAbastecimento comPlaca = Novo("01");
  comPlaca.abt_ds_placa = "ABC1234";
  const int32_t idPlaca = Incluir(comPlaca);
  TAbastecimento doVeiculo = Novo("02");
  doVeiculo.abt_cd_veiculo = 5;
  doVeiculo.abt_dt_abastecimento.dias = CodificarDataHora({2025, 3, 6});
  const int32_t idVeiculo = Incluir(doVeiculo);
  const int32_t prePago = Incluir(Novo("01"));
  Banco().Executar("INSERT INTO abastecimento_pre_pago (abp_cd_abastecimento, abp_bl_desconto) VALUES (" +
                   std::to_string(prePago) + ", true)");
  // Paid in advance without a discount: listed like any other fueling, but without its prepaid id
  // unless only prepaid ones are asked for.
  const int32_t semDesconto = Incluir(Novo("03"));
  Banco().Executar("INSERT INTO abastecimento_pre_pago (abp_cd_abastecimento) VALUES (" + std::to_string(semDesconto) +
                   ")");
  TAbastecimento vendido = Novo("01");
  vendido.abt_fl_imprimiu = "X";
  vendido.abt_ds_erro = "m";
  Incluir(vendido);

  auto ids = [](TResultado r) {
    std::vector<std::string> v;
    for (int i = 0; i < r.Linhas(); ++i) v.emplace_back(r.Texto(i, r.Coluna("abt_cd_abastecimento")));
    return v;
  };
  const std::string p = std::to_string(idPlaca), v = std::to_string(idVeiculo), pp = std::to_string(prePago),
                    sd = std::to_string(semDesconto);
  using L = std::vector<std::string>;
  EXPECT_EQ(ids(dao.ConsultarAbastecimentosAEmitir("", 1, 1, nullptr, 0, "", false, false, 0)), (L{v, sd, pp, p}));
  EXPECT_EQ(ids(dao.ConsultarAbastecimentosAEmitir("", 1, 1, nullptr, 0, "", true, false, 0)), (L{v, p}));
  EXPECT_EQ(ids(dao.ConsultarAbastecimentosAEmitir("", 1, 1, nullptr, 0, "", false, true, 0)), (L{sd, pp}));
  EXPECT_EQ(ids(dao.ConsultarAbastecimentosAEmitir("01", 1, 1, nullptr, 0, "abt_cd_abastecimento", false, false, 0)),
            (L{p, pp}));
  EXPECT_EQ(ids(dao.ConsultarAbastecimentosAEmitir("", 1, 1, nullptr, 1, "abt_cd_abastecimento DESC", false, false, 0)),
            (L{sd}));
  EXPECT_EQ(ids(dao.ConsultarAbastecimentosAEmitir("", 1, 1, nullptr, 0, "", false, false, idVeiculo)), (L{v}));

  // The prepaid id beside each fueling, per way of joining.
  auto prePagos = [](TResultado r) {
    std::vector<std::string> v;
    for (int i = 0; i < r.Linhas(); ++i) {
      const int c = r.Coluna("abp_cd_abastecimento");
      v.emplace_back(r.Nulo(i, c) ? "-" : std::string(r.Texto(i, c)));
    }
    return v;
  };
  EXPECT_EQ(prePagos(dao.ConsultarAbastecimentosAEmitir("", 1, 1, nullptr, 0, "abt_cd_abastecimento", false, false, 0)),
            (L{"-", "-", pp, "-"}));
  EXPECT_EQ(prePagos(dao.ConsultarAbastecimentosAEmitir("", 1, 1, nullptr, 0, "abt_cd_abastecimento", false, true, 0)),
            (L{pp, sd}));

  TResultado r = dao.ConsultarAbastecimentosAEmitir("", 1, 1, nullptr, 0, "abt_cd_abastecimento", false, false, 0);
  ASSERT_EQ(r.Linhas(), 4);
  EXPECT_EQ(r.Texto(0, r.Coluna("abt_ds_placa")), "ABC-1234");
  EXPECT_EQ(r.Texto(1, r.Coluna("abt_ds_placa")), "XYZ9A88");
  EXPECT_EQ(r.Texto(0, r.Coluna("pro_ds_produto")), "GASOLINA COMUM");
  EXPECT_EQ(r.Texto(2, r.Coluna("abp_cd_abastecimento")), pp);

  for (const char* ordem : {"controle; DROP TABLE abastecimentos", "abt_cd_abastecimento DESC, (SELECT 1)",
                            "abt_cd_abastecimento SIDEWAYS"}) {
    EXPECT_THROW(dao.ConsultarAbastecimentosAEmitir("", 1, 1, nullptr, 0, ordem, false, false, 0), Erro) << ordem;
  }
}

}  // namespace
}  // namespace vorzo
