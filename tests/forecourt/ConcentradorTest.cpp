#include "forecourt/Concentrador.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "forecourt/Bico.hpp"
#include "forecourt/EquipamentoFalso.hpp"
#include "forecourt/RegistroEntidades.hpp"
#include "framework/Aplicacao.hpp"
#include "framework/Banco.hpp"
#include "framework/DataSetMemoria.hpp"
#include "support/EsquemaTeste.hpp"
#include "framework/Log.hpp"
#include "records/RegistroEntidades.hpp"
#include "framework/Texto.hpp"
#include "platform/Maquina.hpp"
#include "support/BancoTeste.hpp"
#include "support/Suporte.hpp"

namespace vorzo {
namespace {

using namespace equipamento;
using teste::EquipamentoFalso;

std::shared_ptr<EquipamentoFalso> Falso(const PEquipamento& e) { return std::dynamic_pointer_cast<EquipamentoFalso>(e); }

TEST(ConcentradorMapeamento, TabelaSequenciaEColunas) {
  RegistrarEntidadesForecourt();
  const TDescricaoEntidade& d = DescricaoDe<TConcentrador>();
  EXPECT_EQ(d.tabela, "concentrador");
  EXPECT_EQ(d.chaves, std::vector<std::string>{"con_cd_concentrador"});
  EXPECT_EQ(SequenciaDe(d), "concentrador_con_cd_concentrador_seq");
  using T = TipoDeclarado;
  const std::vector<std::pair<const char*, TipoDeclarado>> colunas = {
      {"con_cd_concentrador", T::Integer},          {"con_ds_stringstatus", T::String},
      {"con_ds_ip", T::String},                     {"con_cd_porta_tcp", T::Integer},
      {"con_cd_porta_tcp_aux", T::Integer},         {"con_cd_porta_serial", T::Integer},
      {"con_fl_usa_rede", T::String},               {"con_ds_modelo", T::String},
      {"con_ds_protocolo", T::String},              {"con_ts_ultimaleitura", T::TDateTime},
      {"con_cd_tempo_retorno", T::Integer},         {"con_bl_usa_cartao_preco", T::Boolean},
      {"con_bl_encerrante_fiscal", T::Boolean},     {"con_bl_abst_valor_zerado", T::Boolean},
      {"con_ds_mac", T::String},                    {"con_cd_ultimo_reg", T::Integer},
      {"con_bl_dupla_identificacao", T::Boolean},   {"con_bl_leitura_abast_bloq", T::Boolean},
      {"con_bl_descartar_abast_bico", T::Boolean},  {"con_bl_ler_status", T::Boolean},
      {"con_bl_verificar_data_caixa", T::Boolean},  {"con_bl_leitura_abast_bloq_caixa", T::Boolean},
      {"con_cd_limite_descontinuidade", T::Integer}, {"con_bl_sincronizar_idf", T::Boolean},
      {"con_fl_integracaoweb", T::String},          {"con_bl_atualizar_horario", T::Boolean},
  };
  ASSERT_EQ(d.propriedades.size(), colunas.size());
  for (std::size_t i = 0; i < colunas.size(); ++i) {
    const TPropriedade& p = d.propriedades[i];
    EXPECT_EQ(p.nome, colunas[i].first);
    EXPECT_EQ(p.campo, colunas[i].first);
    EXPECT_EQ(p.tipo, colunas[i].second) << p.nome;
    EXPECT_EQ(p.readOnly, p.nome == "con_bl_leitura_abast_bloq") << p.nome;
  }
  // Registered, so the station schema has its table and sequence.
  const std::string ddl = GerarDdl(DescricoesRegistradas());
  EXPECT_NE(ddl.find("CREATE SEQUENCE IF NOT EXISTS concentrador_con_cd_concentrador_seq;"), std::string::npos);
  EXPECT_NE(ddl.find("CREATE TABLE concentrador ("), std::string::npos);
}

TEST(Concentrador, ModeloProtocoloEFormato) {
  struct CasoModelo {
    const char* texto;
    TModeloEquipamento modelo;
  };
  for (const CasoModelo& c : {CasoModelo{"CBC06", TModeloEquipamento::CBC}, {"CBC04", TModeloEquipamento::CBC},
                              {"HORUSTECH", TModeloEquipamento::HORUSTECH}, {"EZTECH", TModeloEquipamento::EZTECH},
                              {"WAYNEFUSION", TModeloEquipamento::WAYNEFUSION}, {"VWTECH", TModeloEquipamento::SEMMODELO},
                              {"cbc06", TModeloEquipamento::SEMMODELO}, {"", TModeloEquipamento::SEMMODELO}}) {
    TConcentrador con;
    con.con_ds_modelo = c.texto;
    EXPECT_EQ(con.getModelo(), c.modelo) << c.texto;
  }
  struct CasoRede {
    const char* texto;
    TEquipamentoProtocolo protocolo;
  };
  for (const CasoRede& c : {CasoRede{"S", TEquipamentoProtocolo::TCP}, {"s", TEquipamentoProtocolo::Serial},
                            {"", TEquipamentoProtocolo::Serial}, {"N", TEquipamentoProtocolo::Serial},
                            {"S ", TEquipamentoProtocolo::Serial}}) {
    TConcentrador con;
    con.con_fl_usa_rede = c.texto;
    EXPECT_EQ(con.getProtocolo(), c.protocolo) << "'" << c.texto << "'";
  }
  TConcentrador con;
  EXPECT_EQ(con.getTipoStrinFull(), TTipoStringFull::UMCARTAO);
  con.con_bl_dupla_identificacao = true;
  EXPECT_EQ(con.getTipoStrinFull(), TTipoStringFull::DOISCARTOES);
  EXPECT_TRUE(con.gravaComando("qualquer"));
}

// The protocol text and whether the nozzles were loaded choose the driver, its clock flag, or a
// failure.
TEST(Concentrador, EscolhaDoDriver) {
  const PAmbientePista ambiente = teste::AmbienteComEquipamentosFalsos();
  struct Caso {
    const char* protocolo;
    bool carregada;
    bool atualizarHorario;
    const char* driver;  // null: no driver; "!": the missing-list failure
    bool lerStatus;
  };
  const Caso casos[] = {
      {"IDENTFID2", false, true, "IDENTFID2", true},
      {"IDENTFID2", true, false, "IDENTFID2", false},
      {"CBCPROTOCOLO", false, true, "CBCPROTOCOLO", true},
      {"CTECH", false, true, "CTECH", false},
      {"IONICS", false, false, "!", false},
      {"IONICS", true, false, "IONICS", false},
      {"EZTECH", false, true, "!", false},
      {"EZTECH", true, true, "EZTECH", true},
      {"HIRO", false, false, "!", false},
      {"HIRO", true, true, "HIRO", false},
      {"FUSION", false, false, "!", false},
      {"FUSION", true, false, "FUSION", false},
      {"VLTECH", false, false, "!", false},
      {"VLTECH", true, false, "VLTECH", false},
      {"HORUSTECH", false, false, "!", false},
      {"HORUSTECH", true, false, "HORUSTECH", true},
      {"identfid2", true, false, nullptr, false},
      {"IDENTFID2 ", true, false, nullptr, false},
      {"", true, false, nullptr, false},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(std::string("'") + c.protocolo + "' carregada=" + (c.carregada ? "sim" : "nao"));
    TConcentrador con;
    con.Ambiente(ambiente);
    con.con_ds_protocolo = c.protocolo;
    con.con_bl_atualizar_horario = c.atualizarHorario;
    if (c.carregada) con.Bicos()->Substituir({});
    if (c.driver && std::string(c.driver) == "!") {
      try {
        con.Equipamento();
        ADD_FAILURE() << "no failure";
      } catch (const Erro& e) {
        EXPECT_STREQ(e.what(), "Função LerBicos não foi chamada.");
      }
      continue;
    }
    PEquipamento e = con.Equipamento();
    if (!c.driver) {
      EXPECT_EQ(e, nullptr);
      continue;
    }
    ASSERT_NE(Falso(e), nullptr);
    EXPECT_EQ(Falso(e)->Protocolo(), c.driver);
    EXPECT_EQ(Falso(e)->Criacao().lerStatus, c.lerStatus);
    EXPECT_EQ(Falso(e)->Criacao().bicos, con.Bicos());
    EXPECT_EQ(Falso(e)->Criacao().ambiente, ambiente) << "the driver is made in the controller's environment";
    EXPECT_EQ(con.Equipamento(), e) << "made once";
  }
}

// Each controller takes its driver from its own environment's table: a replacement in one leaves
// every other environment, the process's own among them, as it was.
TEST(Concentrador, CadaAmbienteComSuaTabela) {
  const std::shared_ptr<TAmbientePista> falsos = teste::AmbienteComEquipamentosFalsos();
  TConcentrador doTeste;
  doTeste.Ambiente(falsos);
  doTeste.con_ds_protocolo = "CTECH";
  TConcentrador doProcesso;
  doProcesso.con_ds_protocolo = "CTECH";
  ASSERT_NE(Falso(doTeste.Equipamento()), nullptr);
  const PEquipamento proprio = doProcesso.Equipamento();
  ASSERT_NE(proprio, nullptr);
  EXPECT_EQ(Falso(proprio), nullptr) << "the process's own table keeps the real driver";
  EXPECT_NE(doProcesso.Ambiente(), nullptr);
  EXPECT_NE(doProcesso.Ambiente(), doTeste.Ambiente());

  try {
    falsos->SubstituirFabrica("CTECH2", {});
    ADD_FAILURE() << "no failure";
  } catch (const Erro& e) {
    EXPECT_STREQ(e.what(), "Protocolo sem linha na tabela de drivers: CTECH2");
  }
}

TEST(Concentrador, ListaDeBicosCompartilhadaComODriver) {
  TConcentrador con;
  con.Ambiente(teste::AmbienteComEquipamentosFalsos());
  con.con_ds_protocolo = "IDENTFID2";
  PEquipamento e = con.Equipamento();  // before the list is loaded
  TBico b;
  b.bic_ds_referencia = "01";
  con.Bicos()->Substituir({b});
  ASSERT_EQ(e->GetBicos().size(), 1u);
  EXPECT_EQ(&e->GetBicos(), &con.Bicos()->Bicos()) << "not a copy";

  TBico c;
  c.bic_ds_referencia = "02";
  e->updateBicos({b, c});
  ASSERT_EQ(con.Bicos()->Bicos().size(), 2u);
  EXPECT_EQ(con.Bicos()->Bicos()[1].bic_ds_referencia, "02");

  // The list outlives whichever of the two goes first, and goes with the last.
  std::weak_ptr<TListaBicos> lista = con.Bicos();
  con.Equipamento(nullptr);
  EXPECT_FALSE(lista.expired());
  e.reset();
  {
    TConcentrador outro;
    lista = outro.Bicos();
  }
  EXPECT_TRUE(lista.expired());
}

TEST(Concentrador, PerdaDeConexaoAvisadaPeloDriver) {
  AvisoPerdaConexao aviso;
  {
    TConcentrador con;
    con.Ambiente(teste::AmbienteComEquipamentosFalsos());
    con.con_ds_protocolo = "CBCPROTOCOLO";
    aviso = Falso(con.Equipamento())->Criacao().avisoPerda;
    ASSERT_TRUE(aviso);
    con.SetConectado(true);
    aviso("conexão encerrada pelo outro lado");
    EXPECT_FALSE(con.Conectado());
  }
  // A driver that outlives its controller changes nothing.
  EXPECT_NO_THROW(aviso("depois"));
}

// ---------------------------------------------------------------------------------------------

class ConcentradorBancoTest : public teste::TesteComBanco {
 protected:
  void SetUp() override {
    TesteComBanco::SetUp();
    if (IsSkipped()) return;
    RegistrarEntidadesFramework();
    RegistrarEntidadesForecourt();
    CriarTabelas(Banco(), {&DescricaoDe<TConcentrador>(), &DescricaoDe<TBico>()});
  }
  void TearDown() override {
    TesteComBanco::TearDown();
  }

  TConcentrador Incluir(const char* rede, const char* protocolo, const char* mac = "", const char* status = "") {
    TConcentrador c;
    c.con_fl_usa_rede = rede;
    c.con_ds_protocolo = protocolo;
    c.con_ds_modelo = "CBC06";
    c.con_ds_ip = "10.0.0.5";
    c.con_cd_porta_tcp = 2001;
    c.con_cd_porta_tcp_aux = 2002;
    c.con_cd_porta_serial = 3;
    c.con_ds_mac = mac;
    c.con_ds_stringstatus = status;
    TConcentradorDao dao(Banco());
    EXPECT_TRUE(dao.incluir(c));
    return c;
  }

  void IncluirBico(const char* codigo, int32_t concentrador, const char* ativo) {
    TBico b;
    b.bic_ds_referencia = codigo;
    b.bic_cd_concentrador = concentrador;
    b.bic_fl_ativo = ativo;
    TGenericDAO<TBico> dao(Banco());
    ASSERT_TRUE(dao.incluir(b));
  }

  // Read controllers are handed this one, as the reading cycle hands its own.
  TConcentrador Ler(int32_t chave) {
    TConcentrador c = TConcentradorDao(Banco()).Read(chave);
    c.Ambiente(ambiente_);
    return c;
  }

  teste::RaizTemporaria raiz_;
  std::shared_ptr<TAmbientePista> ambiente_ = teste::AmbienteComEquipamentosFalsos();
};

TEST_F(ConcentradorBancoTest, LeituraListaStatusERefresh) {
  const TConcentrador a = Incluir("S", "IDENTFID2", "", "status-a");
  const TConcentrador b = Incluir("N", "HORUSTECH", "", "status-b");
  EXPECT_GT(a.con_cd_concentrador, 0) << "key from the sequence";
  EXPECT_GT(b.con_cd_concentrador, a.con_cd_concentrador);

  TConcentradorDao dao(Banco());
  const std::vector<TConcentrador> lista = dao.getListConcentrador();
  ASSERT_EQ(lista.size(), 2u);
  EXPECT_EQ(lista[0].con_ds_protocolo, "IDENTFID2");
  EXPECT_EQ(lista[1].con_ds_protocolo, "HORUSTECH");
  EXPECT_EQ(dao.lerUnico().con_cd_concentrador, a.con_cd_concentrador);

  EXPECT_EQ(dao.GetStringStatus(0), "status-a");
  EXPECT_EQ(dao.GetStringStatus(b.con_cd_concentrador), "status-b");
  EXPECT_EQ(dao.GetStringStatus(b.con_cd_concentrador + 100), "");

  // refresh takes the row as it stands now and keeps what the controller holds in memory.
  TConcentrador lido = dao.Read(b.con_cd_concentrador);
  lido.Bicos()->Substituir({});
  lido.SetConectado(true);
  Banco().Executar("UPDATE concentrador SET con_ds_stringstatus = 'novo', con_bl_leitura_abast_bloq = true "
                   "WHERE con_cd_concentrador = " + std::to_string(b.con_cd_concentrador));
  dao.refresh(lido);
  EXPECT_EQ(lido.con_ds_stringstatus, "novo");
  EXPECT_TRUE(lido.con_bl_leitura_abast_bloq);
  EXPECT_TRUE(lido.Conectado());
  EXPECT_TRUE(lido.Bicos()->Carregada());

  // An update never writes the read-only flag.
  lido.con_bl_leitura_abast_bloq = false;
  lido.con_ds_stringstatus = "outro";
  ASSERT_TRUE(dao.alterar(lido));
  const TConcentrador relido = dao.Read(b.con_cd_concentrador);
  EXPECT_EQ(relido.con_ds_stringstatus, "outro");
  EXPECT_TRUE(relido.con_bl_leitura_abast_bloq);
}

TEST_F(ConcentradorBancoTest, ConsultarMarcaOsDestaMaquina) {
  DefinirMachineGuid("maquina-a");
  const TConcentrador a = Incluir("S", "IDENTFID2", "maquina-a");
  Incluir("S", "IDENTFID2", "maquina-b");
  Incluir("S", "IDENTFID2", "");

  TDataSetMemoria ds;
  TConcentradorDao dao(Banco());
  dao.consultar(ds);
  ASSERT_EQ(ds.FieldCount(), 20);
  EXPECT_EQ(ds.Campos()[0].nome, "con_cd_concentrador");
  EXPECT_EQ(ds.Campos()[14].nome, "con_bl_ativo");
  EXPECT_EQ(ds.Campos()[19].nome, "con_bl_sincronizar_idf");
  ASSERT_EQ(ds.RecordCount(), 3);
  std::vector<bool> ativos;
  for (ds.First(); !ds.Eof(); ds.Next()) ativos.push_back(ds.FieldByName("con_bl_ativo").AsBoolean());
  EXPECT_EQ(ativos, (std::vector<bool>{true, false, false}));
  ds.First();
  EXPECT_EQ(ds.FieldByName("con_cd_concentrador").AsInteger(), a.con_cd_concentrador);
  EXPECT_EQ(ds.FieldByName("con_ds_ip").AsString(), "10.0.0.5");

  // The table is emptied first, and another identity claims another controller.
  DefinirMachineGuid("maquina-b");
  dao.consultar(ds);
  ASSERT_EQ(ds.RecordCount(), 3);
  ativos.clear();
  for (ds.First(); !ds.Eof(); ds.Next()) ativos.push_back(ds.FieldByName("con_bl_ativo").AsBoolean());
  EXPECT_EQ(ativos, (std::vector<bool>{false, true, false}));

  // A machine without identity owns none, the free one included.
  teste::PastaTemporaria semIdentidade;
  DefinirMachineGuid("");
  DefinirMaquina(std::make_shared<plataforma::MaquinaLinux>(semIdentidade.caminho()));
  dao.consultar(ds);
  DefinirMaquina({});
  ativos.clear();
  for (ds.First(); !ds.Eof(); ds.Next()) ativos.push_back(ds.FieldByName("con_bl_ativo").AsBoolean());
  EXPECT_EQ(ativos, (std::vector<bool>{false, false, false}));
}

TEST_F(ConcentradorBancoTest, LerBicosCarregaUmaVez) {
  const TConcentrador a = Incluir("S", "IDENTFID2");
  const TConcentrador b = Incluir("S", "IDENTFID2");
  IncluirBico("01", a.con_cd_concentrador, "S");
  IncluirBico("02", a.con_cd_concentrador, "N");
  IncluirBico("03", b.con_cd_concentrador, "S");
  IncluirBico("04", a.con_cd_concentrador, "S");

  TConcentrador con = Ler(a.con_cd_concentrador);
  PEquipamento driver = con.Equipamento();  // made before the nozzles are loaded
  EXPECT_FALSE(con.Bicos()->Carregada());
  con.lerBicos(Banco());
  ASSERT_EQ(con.Bicos()->Bicos().size(), 2u);
  EXPECT_EQ(con.Bicos()->Bicos()[0].bic_ds_referencia, "01");
  EXPECT_EQ(con.Bicos()->Bicos()[1].bic_ds_referencia, "04");
  EXPECT_EQ(driver->GetBicos().size(), 2u);

  IncluirBico("05", a.con_cd_concentrador, "S");
  con.lerBicos(Banco());
  EXPECT_EQ(con.Bicos()->Bicos().size(), 2u);
}

TEST_F(ConcentradorBancoTest, ConectarEntregaPortaEEnderecoAoDriver) {
  const int32_t tcp = Incluir("S", "IDENTFID2").con_cd_concentrador;
  const int32_t serial = Incluir("N", "IDENTFID2").con_cd_concentrador;
  struct Caso {
    int32_t chave;
    bool auxiliar;
    TEquipamentoProtocolo protocolo;
    const char* porta;
    const char* ip;
  };
  for (const Caso& c : {Caso{tcp, false, TEquipamentoProtocolo::TCP, "2001", "10.0.0.5"},
                        Caso{tcp, true, TEquipamentoProtocolo::TCP, "2002", "10.0.0.5"},
                        Caso{serial, false, TEquipamentoProtocolo::Serial, "3", ""},
                        Caso{serial, true, TEquipamentoProtocolo::Serial, "3", ""}}) {
    SCOPED_TRACE(std::to_string(c.chave) + (c.auxiliar ? " auxiliar" : ""));
    TConcentrador con = Ler(c.chave);
    con.con_ds_modelo = "CBC04";
    con.con_bl_dupla_identificacao = true;
    EXPECT_TRUE(con.Conectar(c.auxiliar));
    auto falso = Falso(con.Equipamento());
    ASSERT_EQ(falso->Conexoes().size(), 1u);
    const EquipamentoFalso::Conexao& x = falso->Conexoes()[0];
    EXPECT_EQ(x.modelo, TModeloEquipamento::CBC);
    EXPECT_EQ(x.protocolo, c.protocolo);
    EXPECT_EQ(x.tipoStringFull, TTipoStringFull::DOISCARTOES);
    EXPECT_EQ(x.porta, c.porta);
    EXPECT_EQ(x.ip, c.ip);
    falso->resultadoConectar = false;
    EXPECT_FALSE(con.Conectar(c.auxiliar));
  }
  EXPECT_NE(teste::LerLog().find("Conectar Equipamento"), std::string::npos);
}

TEST_F(ConcentradorBancoTest, FalhasAoConectarComOPrefixo) {
  struct Caso {
    const char* protocolo;
    const char* mensagem;
  };
  for (const Caso& c : {Caso{"identfid2", "Erro ao conectar no Equipamento: Protocolo não suportado: identfid2"},
                        Caso{"EZTECH", "Erro ao conectar no Equipamento: Função LerBicos não foi chamada."}}) {
    TConcentrador con = Ler(Incluir("S", c.protocolo).con_cd_concentrador);
    try {
      con.Conectar(true);
      ADD_FAILURE() << c.protocolo;
    } catch (const Erro& e) {
      EXPECT_EQ(std::string(e.what()), c.mensagem);
    }
    EXPECT_NE(teste::LerLog().find(RemoverAcentos(c.mensagem)), std::string::npos) << c.protocolo;
  }
  TConcentrador semDriver;
  semDriver.Ambiente(ambiente_);
  semDriver.con_ds_protocolo = "identfid2";
  EXPECT_EQ(semDriver.Equipamento(), nullptr) << "the controller keeps none";

  // A driver's own failure, such as a port text that is no number, gets the same prefix.
  ambiente_->SubstituirFabrica("IDENTFID2", [](const CriacaoDriver& criacao) {
    struct Quebrado : teste::EquipamentoFalso {
      using EquipamentoFalso::EquipamentoFalso;
      using EquipamentoFalso::Conectar;
      bool Conectar(TModeloEquipamento, TEquipamentoProtocolo, TTipoStringFull, const std::string&,
                    const std::string&) override {
        throw ErroConversao("'x' não é um valor inteiro válido.");
      }
    };
    return std::make_shared<Quebrado>("IDENTFID2", criacao);
  });
  TConcentrador con = Ler(Incluir("S", "IDENTFID2").con_cd_concentrador);
  try {
    con.Conectar(false);
    ADD_FAILURE();
  } catch (const Erro& e) {
    EXPECT_STREQ(e.what(), "Erro ao conectar no Equipamento: 'x' não é um valor inteiro válido.");
  }
}

}  // namespace
}  // namespace vorzo
