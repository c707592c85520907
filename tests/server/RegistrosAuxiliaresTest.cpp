// The records of the mobile terminals, the card-payment client, the payment terminals and the
// prepaid entries on the test database, over the tables the schema generator makes of them.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "framework/Banco.hpp"
#include "framework/DataHora.hpp"
#include "framework/Log.hpp"
#include "records/PosPrePago.hpp"
#include "server/Dispositivo.hpp"
#include "server/RegistroEntidades.hpp"
#include "support/EsquemaTeste.hpp"
#include "support/TesteEntidades.hpp"

namespace vorzo {
namespace {

TDateTime Quando(int dia, int hora, int minuto) {
  return {CodificarDataHora({.ano = 2026, .mes = 3, .dia = dia, .hora = hora, .minuto = minuto})};
}

class RegistrosAuxiliaresTest : public teste::TesteEntidadeComBanco {
 protected:
  void SetUp() override {
    TesteEntidadeComBanco::SetUp();
    if (IsSkipped()) return;
    // The station's schema as the local run creates it: the tables come from the registered
    // entities.
    RegistrarTodasEntidades();
    Banco().Executar(GerarDdlEstacao(DescricoesRegistradas()));
  }

  std::string Primeiro(const std::string& sql) { return std::string(Banco().Executar(sql).Texto(0, 0)); }
  int64_t Contar(const std::string& tabela) { return std::stoll(Primeiro("SELECT count(*) FROM " + tabela)); }

  // Inserted, read back as written, updated, read back as changed, deleted: every mapped column
  // goes to its table and comes back. `sequencia` names the sequence the key is drawn from.
  template <class E, class Dao = TGenericDAO<E>>
  void Ciclo(E novo, const std::function<void(E&)>& alterar, const std::string& sequencia) {
    Dao dao(Banco());
    const int64_t antes = Contar(novo.Descricao().tabela);
    ASSERT_TRUE(dao.incluir(novo));
    const std::string chave = novo.GetValueReferenceFieldTable();
    if (!sequencia.empty()) {
      EXPECT_EQ(chave, Primeiro("SELECT currval('" + sequencia + "')"));
    }
    EXPECT_EQ(Contar(novo.Descricao().tabela), antes + 1);
    E lido = dao.Read(chave);
    EXPECT_EQ(lido.ToString(), novo.ToString());
    alterar(lido);
    ASSERT_TRUE(dao.alterar(lido));
    const E alterado = dao.Read(chave);
    EXPECT_EQ(alterado.ToString(), lido.ToString());
    EXPECT_NE(alterado.ToString(), novo.ToString());
    ASSERT_TRUE(dao.excluir(alterado));
    EXPECT_EQ(dao.Read(chave).ToString(), E().ToString());
    EXPECT_EQ(Contar(novo.Descricao().tabela), antes);
  }
};

TEST_F(RegistrosAuxiliaresTest, CadaMapeamentoBateComSuaTabela) {
  TLogMobile log;
  log.lgm_ts_evento = Quando(4, 9, 30);
  log.lgm_tx_log = "Falha de leitura do cartão; tentativa 2";

  TCtfClient ctf;
  ctf.ctf_cd_abastecimento = 812;
  ctf.ctf_cd_cod_retorno = 0;
  ctf.ctf_ds_display = "APROVADA";
  ctf.ctf_cd_nsu_ctf = 123456;
  ctf.ctf_cd_nsu_autorizadora = 654321;
  ctf.ctf_ds_cod_aprovacao = "A1B2";
  ctf.ctf_ds_cod_erro = "00";
  ctf.ctf_ds_cod_resp_autorizadora = "000";
  ctf.ctf_ds_cartao = "************1234";
  ctf.ctf_ds_bandeira = "VISA";
  ctf.ctf_ds_cupom_reduzido = "VISA CREDITO";
  ctf.ctf_ds_cupom_cliente = "VIA CLIENTE";
  ctf.ctf_ds_cupom_estabelecimento = "VIA LOJA";

  TPos pos;
  pos.pos_cd_pos = 3;
  pos.pos_ds_md5 = "9e107d9d372bb6826bd81d3542a419d6";
  pos.pos_ds_descricao = "Maquininha da pista";
  pos.pos_ds_serial = "SN-0042";
  pos.pos_fl_ativo = "S";

  TPrePago pre;
  pre.pre_ts_evento = Quando(5, 14, 2);
  pre.pre_vl_pre_pago = 150.75;
  pre.pre_fl_tipo = "C";
  pre.pre_cd_cliente = 17;
  pre.pre_cd_funcionario = 4;
  pre.pre_dt_movimento = Quando(5, 0, 0);
  pre.pre_ds_turno = "1";
  pre.pre_ds_pdv = "001";
  pre.pre_ds_integracaoweb = "N";
  pre.pre_ds_operador = "ANA";
  pre.pre_cd_caixa_funcionario = 9;
  pre.pre_ds_pedido = "000123";
  pre.pre_tx_obs = "crédito antecipado";

  struct Caso {
    const char* nome;
    std::function<void()> ciclo;
  };
  const std::vector<Caso> casos = {
      {"log_mobile",
       [&] {
         Ciclo<TLogMobile, TLogMobileDao>(log, [](TLogMobile& e) { e.lgm_tx_log = "outra linha"; e.lgm_ts_evento = Quando(6, 1, 2); },
                           "log_mobile_lgm_cd_log_mobile_seq");
       }},
      {"ctfclient",
       [&] {
         Ciclo<TCtfClient>(ctf, [](TCtfClient& e) { e.ctf_cd_cod_retorno = 5; e.ctf_ds_cupom_cliente = "NEGADA"; }, "");
       }},
      {"pos", [&] { Ciclo<TPos>(pos, [](TPos& e) { e.pos_fl_ativo = "N"; e.pos_ds_serial = "SN-0043"; }, ""); }},
      {"pre_pago",
       [&] {
         Ciclo<TPrePago, TPrePagoDao>(pre, [](TPrePago& e) { e.pre_vl_pre_pago = 99.5; e.pre_ds_integracaoweb = "S"; },
                         "pre_pago_pre_cd_pre_pago_seq");
       }},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    c.ciclo();
    // A second run of the same row: a drawn key moves on, a given key is free again.
    c.ciclo();
  }
}

TEST_F(RegistrosAuxiliaresTest, ProximaReferenciaDoPrePagoAvanca) {
  TPrePagoDao dao(Banco());
  const int32_t primeira = dao.getProximaReferencia();
  EXPECT_GT(primeira, 0);
  EXPECT_EQ(dao.getProximaReferencia(), primeira + 1);
  TPrePago e;
  e.pre_ds_pdv = "001";
  ASSERT_TRUE(dao.incluir(e));
  EXPECT_EQ(e.pre_cd_pre_pago, primeira + 2) << "an insert draws from the same sequence";
  EXPECT_EQ(dao.getProximaReferencia(), primeira + 3);
}

TEST_F(RegistrosAuxiliaresTest, ItensDoPrePagoSaoOsNaoEnviados) {
  TPrePagoDao dao(Banco());
  struct Linha {
    int32_t chave;
    const char* integracao;  // nullptr: null
  };
  for (const Linha& l : std::vector<Linha>{{30, "N"}, {10, nullptr}, {20, "S"}, {40, "N"}, {25, "E"}}) {
    Banco().Executar("INSERT INTO pre_pago (pre_cd_pre_pago, pre_vl_pre_pago, pre_ds_integracaoweb) VALUES (" +
                     std::to_string(l.chave) + ", " + std::to_string(l.chave) + ".5, " +
                     (l.integracao ? Banco().Literal(l.integracao) : std::string("NULL")) + ")");
  }
  const std::vector<TPrePago> itens = dao.getItens();
  std::vector<int32_t> chaves;
  for (const TPrePago& e : itens) chaves.push_back(e.pre_cd_pre_pago);
  EXPECT_EQ(chaves, (std::vector<int32_t>{10, 30, 40}));
  ASSERT_EQ(itens.size(), 3u);
  EXPECT_EQ(itens[1].pre_vl_pre_pago, 30.5);
  EXPECT_EQ(itens[1].pre_ds_integracaoweb, "N");
  Banco().Executar("UPDATE pre_pago SET pre_ds_integracaoweb = 'S'");
  EXPECT_TRUE(dao.getItens().empty());
}

TEST_F(RegistrosAuxiliaresTest, DispositivoNaoSeIncluiNoPostgres) {
  TGenericDAO<TDispositivo> dao(Banco());
  TDispositivo d;
  d.dis_cd_android_id = "a1b2c3d4e5f60718";
  try {
    dao.incluir(d);
    ADD_FAILURE() << "the key query of another database ran on PostgreSQL";
  } catch (const std::exception& e) {
    const std::string mensagem = e.what();
    EXPECT_TRUE(mensagem.find("rdb$database") != std::string::npos || mensagem.find("gen_id") != std::string::npos)
        << mensagem;
  }
  EXPECT_EQ(Contar("dispositivo"), 0);
  // The table itself takes the row: only the key query is foreign.
  Banco().Executar("INSERT INTO dispositivo (dis_cd_dispositivo, dis_cd_android_id) VALUES (1, 'x')");
  EXPECT_EQ(dao.Read(1).dis_cd_android_id, "x");
}

TEST_F(RegistrosAuxiliaresTest, CartaoDoClienteCtfMascaradoNoLog) {
  RedefinirEstadoLog();
  constexpr const char* kCartao = "4111111111111111";
  TCtfClient ctf;
  ctf.ctf_cd_abastecimento = 77;
  ctf.ctf_ds_cartao = kCartao;
  ctf.ctf_ds_bandeira = "VISA";
  TGenericDAO<TCtfClient> dao(Banco());
  ASSERT_TRUE(dao.incluir(ctf));
  ctf.ctf_ds_bandeira = "MASTER";
  ASSERT_TRUE(dao.alterar(ctf));
  EXPECT_EQ(dao.Read(77).ctf_ds_cartao, kCartao) << "only the log is masked";
  const std::vector<std::string> insercoes = teste::LinhasDoLog("SQL-INSERT: INSERT INTO ctfclient");
  ASSERT_EQ(insercoes.size(), 1u) << teste::LerLog();
  EXPECT_NE(insercoes[0].find("'***'"), std::string::npos) << insercoes[0];
  EXPECT_NE(insercoes[0].find("'VISA'"), std::string::npos) << insercoes[0];
  const std::string log = teste::LerLog();
  EXPECT_EQ(log.find(kCartao), std::string::npos) << log;
  EXPECT_NE(log.find("SQL-UPDATE"), std::string::npos) << log;
  RedefinirEstadoLog();
}

}  // namespace
}  // namespace vorzo
