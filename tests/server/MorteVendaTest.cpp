// The sale killed: the real executable (the station behind the running service of
// support/ServicoVendasTeste.hpp) gets SIGKILL while a model-65 sale is held at a point of the
// test's choosing (inside its transaction, while the signed document is stored after the commit,
// during the send) and at random moments over a run of sales. After each kill, once the dead
// process's backends are gone and a new run has started, the database holds every sale whole or
// not at all, no fueling is sold or claimed without its committed sale, and every NFC-e number of
// the series is used once, with no number missing; the rows the kills leave to be sent are then
// authorised by the automatic send's step.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "sales/Nfce.hpp"
#include "sales/emissao/NFCeBusiness.hpp"
#include "support/ChamadaSoap.hpp"
#include "support/SefazFalsa.hpp"
#include "support/ServicoVendasTeste.hpp"
#include "support/ServidorTeste.hpp"
#include "support/Suporte.hpp"

namespace vorzo {
namespace {

namespace e = teste::estacao;
using namespace std::chrono_literals;
using json = nlohmann::ordered_json;
using teste::Aguardar;
using teste::RespostaSefaz;
using teste::ServicoSefaz;

using teste::Contem;

// A sale in flight on a thread of its own: the terminal's call, whose answer (if any) is kept.
class VendaEmCurso {
 public:
  VendaEmCurso(int porta, std::string pacote, std::string token)
      : thread_([this, porta, pacote = std::move(pacote), token = std::move(token)] {
          resposta_ = teste::ChamarWebchamada(porta, "GERAR_VENDA_COMPLETA", pacote, token, 90s);
        }) {}
  ~VendaEmCurso() {
    if (thread_.joinable()) thread_.join();
  }
  // The answer once the call has ended (the process killed: no HTTP answer).
  const teste::RespostaWebchamada& Resposta() {
    if (thread_.joinable()) thread_.join();
    return resposta_;
  }

 private:
  teste::RespostaWebchamada resposta_;
  std::thread thread_;
};

class MorteVenda : public teste::TesteServicoVendas {
 protected:
  void SetUp() override {
    TesteServicoVendas::SetUp();
    if (IsSkipped()) return;
    Sql("UPDATE funcionarios SET cpf = '529.982.247-25' WHERE matr = '0001'");
  }

  // SIGKILL, and which database sessions the dead process leaves behind.
  void Matar() {
    ASSERT_TRUE(servidor_);
    servidor_->Sinal(SIGKILL);
    EXPECT_TRUE(servidor_->Esperar(10s));
    servidor_.reset();
    const std::string pids = Campo("SELECT string_agg(pid::text, ',') FROM pg_stat_activity WHERE application_name = '" +
                                   nome_ + "'");
    mortas_ = "pid IN (" + (pids == "null" ? std::string("NULL") : pids) + ")";
  }
  // The database sessions of the process (its connections name the executable).
  std::string SessoesDoServico(const std::string& condicao = "true") {
    return Campo("SELECT count(*) FROM pg_stat_activity WHERE application_name = '" + nome_ + "' AND (" + condicao +
                 ")");
  }
  // The killed process's backends notice the closed socket only at their next read or write: a
  // backend inside a statement finishes it first (committing it when it ran on its own).
  void AguardarSessoesEncerradas() {
    EXPECT_TRUE(Aguardar([&] { return SessoesDoServico(mortas_) == "0"; }, 40s, 20ms))
        << Linhas("SELECT pid, state, wait_event, left(query, 120) FROM pg_stat_activity WHERE " + mortas_);
  }

  // Two new fuelings of the seller with controller record numbers of their own.
  std::vector<int32_t> NovosAbastecimentos() {
    std::vector<int32_t> registros;
    for (const double litros : {10.0, 5.0}) {
      AbastecimentoDoVendedor(litros, 6, ++registro_);
      registros.push_back(registro_);
    }
    return registros;
  }
  // A sale of the fuelings (10 l and 5 l at 6.00) and two waters at 3.50, 97.00 paid 47.00 in cash
  // and 50.00 by card.
  static std::string Pacote(const std::vector<int32_t>& registros, bool imprimir) {
    json abastecimentos = json::array();
    for (const int32_t r : registros) abastecimentos.push_back({{"CODIGO", r}});
    return json{{"CPF_FUNCIONARIO", "52998224725"},
                {"IMPRIMIR", imprimir},
                {"ABASTECIMENTOS", abastecimentos},
                {"PRODUTOS", {{{"CODIGO", e::kAgua}, {"QUANTIDADE", 2}, {"VALOR_UNITARIO", 3.5}}}},
                {"PAGAMENTOS",
                 {{{"TIPO", "DINHEIRO"}, {"VALOR", 47}},
                  {{"TIPO", "CARTAO"}, {"BANDEIRA", "VISA"}, {"VALOR", 50}, {"AUTORIZACAO", "AUT-9"}, {"NSU", "NSU-9"},
                   {"TIPO_CARTAO", "C"}}}}}
        .dump();
  }
  std::string Vender(const std::vector<int32_t>& registros) {
    return Chamar("GERAR_VENDA_COMPLETA", Pacote(registros, false));
  }
  // The sale that took the fueling of that controller record number; "null" when none.
  std::string VendaDoRegistro(int32_t registro) {
    return Campo("SELECT i.pedido FROM itemped i JOIN abastecimentos a ON a.controle = i.idabast WHERE "
                 "a.regcbc = " + std::to_string(registro));
  }

  // What the database must hold after any kill, whatever the moment: every rule of the station's
  // database kept.
  void BancoConsistente(const std::string& contexto) {
    SCOPED_TRACE(contexto);
    for (const e::RegraViolada& v : e::RegrasVioladas(Banco())) ADD_FAILURE() << v.regra << ":\n" << v.linhas;
  }

  // The automatic send's step for the rows the kills left to be sent, through the issuer of the
  // service's own code: the signed document as stored, or built now when the row holds none. Each
  // row ends authorised, under the key it already named, and its sale gets the QR code.
  void EnviarPendentes() {
    const TResultado pendentes = Banco().Executar(
        "SELECT nfc_cd_pedido, nfc_ds_chave FROM nfce WHERE nfc_fl_status IN ('N', 'O') ORDER BY nfc_cd_nfce");
    for (int i = 0; i < pendentes.Linhas(); ++i) {
      const std::string venda(pendentes.Texto(i, 0)), chave(pendentes.Texto(i, 1));
      SCOPED_TRACE("pendente " + venda + " " + chave);
      const bool assinada = chave != e::kNfceNaoEnviada;
      const std::unique_ptr<fiscal::TNFCeBusiness> emissor = fiscal::TNFCeBusiness::Create(Banco(), e::kPdv, venda, true);
      if (!assinada) emissor->Gerar(false);
      EXPECT_TRUE(emissor->Enviar(assinada));
      const std::string filtro = " FROM nfce WHERE nfc_cd_pedido = '" + venda + "'";
      EXPECT_EQ(Campo("SELECT nfc_fl_status" + filtro), "A");
      const std::string enviada = Campo("SELECT nfc_ds_chave" + filtro);
      if (assinada) {
        EXPECT_EQ(enviada, chave);
      }
      EXPECT_TRUE(sefaz_.EsperarAutorizacao(enviada, 5s));
      EXPECT_TRUE(Contem(Campo("SELECT ven_tx_url_qrcode FROM pedido WHERE codi = '" + venda + "'"), enviada));
    }
    BancoConsistente("pendentes enviadas");
    EXPECT_EQ(Campo("SELECT count(*) FROM nfce WHERE nfc_fl_status <> 'A'"), "0");
  }

  // A sold fueling is no longer found for a second sale, which leaves nothing behind.
  void VendidoRecusado(const std::vector<int32_t>& registros) {
    const std::string antes = Linhas("SELECT count(*) FROM pedido UNION ALL SELECT count(*) FROM venda_mobile");
    const std::string vendido =
        json{{"RET", 1}, {"MEN", "Abastecimento ID:" + std::to_string(registros[0]) + " não encontrado."}}.dump();
    EXPECT_EQ(Vender(registros), vendido);
    EXPECT_EQ(Linhas("SELECT count(*) FROM pedido UNION ALL SELECT count(*) FROM venda_mobile"), antes);
  }

  int32_t registro_ = 4100;
  std::string mortas_ = "false";  // the condition on pg_stat_activity of the killed process's sessions
};

// Killed at points the test holds the sale at. Before the commit (waiting for the series' number
// lock, which another session holds) the sale is gone whole, and the terminal sells the same
// fuelings again with the number the dead sale had waited for. After the commit the sale stays
// whole with its number, and its NFC-e row is left "N" for the automatic send with what the
// killed process last stored: killed while the signed document was being stored, the statement
// still completes once let go (its backend finds the client gone only afterwards), or stores
// nothing when its backend is ended too; killed during the send, the signed document whose key
// the authority authorised. A terminal that retries is told the fuelings are not there to sell.
// Then the automatic send's step authorises every row the kills left.
TEST_F(MorteVenda, MortaEmPontosSeguradosDeixaCadaVendaInteiraOuNada) {
  // The second session that holds the series' number lock.
  std::unique_ptr<TConexao> outra = NovaConexao();
  std::optional<TTransacao> numeracao;
  const std::string bloqueio = "locktype = 'advisory' AND classid = " +
                               std::to_string(static_cast<uint32_t>(kChaveBloqueioNfce)) +
                               " AND objid = 1 AND objsubid = 2";
  // The store of a signed document waits while the test says so (at most 30 s).
  Sql("CREATE TABLE morte_segurar (ativo boolean); INSERT INTO morte_segurar VALUES (false)");
  Sql("CREATE FUNCTION morte_segurar_nfce() RETURNS trigger LANGUAGE plpgsql AS $$ "
      "DECLARE limite timestamptz := clock_timestamp() + interval '30 seconds'; BEGIN "
      "IF NEW.nfc_ds_xml LIKE '%<Signature%' THEN "
      "WHILE clock_timestamp() < limite AND (SELECT ativo FROM morte_segurar) LOOP PERFORM pg_sleep(0.02); "
      "END LOOP; END IF; RETURN NEW; END $$");
  Sql("CREATE TRIGGER morte_segurar BEFORE UPDATE ON nfce FOR EACH ROW EXECUTE FUNCTION morte_segurar_nfce()");
  const auto segurarGravacao = [&] { Sql("UPDATE morte_segurar SET ativo = true"); };
  const auto gravando = [&] {
    return SessoesDoServico("wait_event = 'PgSleep' AND query ILIKE 'UPDATE%nfce%'") == "1";
  };

  enum class Depois { Desfeita, SemDocumento, Assinada, Enviada };
  struct Caso {
    const char* nome;
    std::function<void()> segurar;
    std::function<bool()> segurada;
    std::function<void()> soltar;  // once the process is dead
    Depois depois;
  };
  size_t pedidosSefaz = 0;
  const std::vector<Caso> casos = {
      {"antes do commit, esperando o numero da serie",
       [&] {
         numeracao.emplace(*outra);
         outra->Executar("SELECT pg_advisory_xact_lock(" + std::to_string(kChaveBloqueioNfce) + ", 1)");
       },
       [&] {
         return Campo("SELECT count(*) FROM pg_locks l JOIN pg_stat_activity a ON a.pid = l.pid WHERE NOT l.granted "
                      "AND a.application_name = '" + nome_ + "' AND l." + bloqueio) == "1";
       },
       [&] { numeracao.reset(); }, Depois::Desfeita},
      {"depois do commit, gravando o documento assinado, a sessao encerrada", segurarGravacao, gravando,
       [&] {
         Sql("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE " + mortas_);
         AguardarSessoesEncerradas();
         Sql("UPDATE morte_segurar SET ativo = false");
       },
       Depois::SemDocumento},
      {"depois do commit, gravando o documento assinado", segurarGravacao, gravando,
       [&] { Sql("UPDATE morte_segurar SET ativo = false"); }, Depois::Assinada},
      {"durante o envio da NFC-e",
       [&] {
         RespostaSefaz lenta;
         lenta.atraso = 30s;
         sefaz_.Roteiro(ServicoSefaz::Autorizacao, {lenta});
       },
       [&] { return sefaz_.Pedidos(ServicoSefaz::Autorizacao).size() == pedidosSefaz + 1; },
       // Last case: from here on the fake holds no request.
       [&] { sefaz_.Liberar(); }, Depois::Enviada},
  };
  Iniciar();
  int numero = 0;
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    const std::vector<int32_t> registros = NovosAbastecimentos();
    pedidosSefaz = sefaz_.Pedidos(ServicoSefaz::Autorizacao).size();
    c.segurar();
    {
      VendaEmCurso venda(porta_, Pacote(registros, false), token_);
      EXPECT_TRUE(Aguardar(c.segurada, 30s)) << Linhas(
          "SELECT state, wait_event, left(query, 120) FROM pg_stat_activity WHERE application_name = '" + nome_ + "'");
      Matar();
      EXPECT_FALSE(venda.Resposta().ok) << venda.Resposta().corpo;
    }
    if (c.depois == Depois::Desfeita) {
      // The terminal sells the same fuelings again at once, while the dead sale's backend still
      // waits for the number: the new sale waits for its claim, and once the lock's holder ends
      // and the dead transaction rolls back, it takes the fuelings and the number.
      Iniciar();
      BancoConsistente(std::string(c.nome) + ": depois da morte");
      VendaEmCurso denovo(porta_, Pacote(registros, false), token_);
      EXPECT_TRUE(Aguardar(
          [&] { return SessoesDoServico("wait_event = 'transactionid' AND NOT " + mortas_) == "1"; }, 30s));
      EXPECT_EQ(Campo("SELECT count(*) FROM pedido"), std::to_string(numero));
      c.soltar();
      AguardarSessoesEncerradas();
      const teste::RespostaWebchamada& resposta = denovo.Resposta();
      ++numero;
      const std::string nova = VendaDoRegistro(registros[0]);
      ASSERT_NE(nova, "null") << resposta.corpo;
      EXPECT_EQ(resposta.retorno, "{\"RET\": 0, \"OBJ\": {\"id_venda\":\"" + nova + "\"}}");
      EXPECT_EQ(VendaDoRegistro(registros[1]), nova);
      EXPECT_EQ(Campo("SELECT nfc_fl_status || nfc_cd_nota FROM nfce WHERE nfc_cd_pedido = '" + nova + "'"),
                "A" + std::to_string(numero));
      BancoConsistente(std::string(c.nome) + ": vendida de novo");
      continue;
    }
    c.soltar();
    AguardarSessoesEncerradas();
    Iniciar();
    BancoConsistente(std::string(c.nome) + ": depois da morte");
    ++numero;
    const std::string venda = VendaDoRegistro(registros[0]);
    ASSERT_NE(venda, "null");
    EXPECT_EQ(VendaDoRegistro(registros[1]), venda);
    EXPECT_EQ(Campo("SELECT valortotal FROM pedido WHERE codi = '" + venda + "'"), "97");
    const std::string filtro = " FROM nfce WHERE nfc_cd_pedido = '" + venda + "'";
    EXPECT_EQ(Campo("SELECT nfc_fl_status || nfc_cd_nota" + filtro), "N" + std::to_string(numero));
    const std::string chave = Campo("SELECT nfc_ds_chave" + filtro);
    const std::vector<teste::PedidoSefaz> enviados = sefaz_.Pedidos(ServicoSefaz::Autorizacao);
    if (c.depois == Depois::SemDocumento) {
      EXPECT_EQ(chave, e::kNfceNaoEnviada);
    } else {
      // The document was in the row before the send: what the authority holds, the row names.
      ASSERT_EQ(chave.size(), 44u) << chave;
    }
    ASSERT_EQ(enviados.size(), pedidosSefaz + (c.depois == Depois::Enviada ? 1 : 0));
    if (c.depois == Depois::Enviada) {
      EXPECT_EQ(enviados.back().chave, chave);
      EXPECT_TRUE(sefaz_.EsperarAutorizacao(chave, 5s));
    }
    VendidoRecusado(registros);
  }
  EXPECT_EQ(Campo("SELECT count(*) FROM pedido"), std::to_string(casos.size()));
  EnviarPendentes();
}

// Killed at seeded random moments over a run of sales, every other one printing its receipt:
// within the time a whole sale takes here and a little after it. After each kill and restart
// the same check holds; a sale the kill undid is sold again from the same fuelings, and an
// answer the terminal got before the kill names a sale that stands.
TEST_F(MorteVenda, MortaEmMomentosAleatoriosDeUmaSerieDeVendas) {
  constexpr int kVendas = 20;
  constexpr unsigned kSemente = 20261217;
  Iniciar();
  std::vector<int32_t> registros = NovosAbastecimentos();
  const auto inicio = std::chrono::steady_clock::now();
  const teste::RespostaWebchamada primeira =
      teste::ChamarWebchamada(porta_, "GERAR_VENDA_COMPLETA", Pacote(registros, true), token_, 90s);
  const auto duracao =
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - inicio);
  ASSERT_NE(VendaDoRegistro(registros[0]), "null") << primeira.corpo;
  BancoConsistente("sem morte");

  std::mt19937 gerador(kSemente);
  std::uniform_int_distribution<long long> momento(0, duracao.count() * 13 / 10);
  int desfeitas = 0;
  for (int i = 0; i < kVendas; ++i) {
    if (VendaDoRegistro(registros[0]) != "null") registros = NovosAbastecimentos();
    const std::chrono::microseconds atraso(momento(gerador));
    const std::string contexto =
        "venda " + std::to_string(i) + " morta " + std::to_string(atraso.count()) + " us depois da chamada";
    SCOPED_TRACE(contexto);
    teste::RespostaWebchamada resposta;
    {
      VendaEmCurso venda(porta_, Pacote(registros, i % 2 == 1), token_);
      std::this_thread::sleep_for(atraso);
      Matar();
      resposta = venda.Resposta();
    }
    AguardarSessoesEncerradas();
    Iniciar();
    BancoConsistente(contexto);
    const std::string vendida = VendaDoRegistro(registros[0]);
    EXPECT_EQ(VendaDoRegistro(registros[1]), vendida);
    desfeitas += vendida == "null";
    if (resposta.ok) {
      ASSERT_NE(vendida, "null") << resposta.corpo;
      EXPECT_EQ(resposta.retorno, "{\"RET\": 0, \"OBJ\": {\"id_venda\":\"" + vendida + "\"}}");
    }
  }
  RecordProperty("vendas_desfeitas", desfeitas);
  // The service sells on after the last kill, numbering after every number the kills left.
  if (VendaDoRegistro(registros[0]) != "null") registros = NovosAbastecimentos();
  Vender(registros);
  const std::string ultima = VendaDoRegistro(registros[0]);
  ASSERT_NE(ultima, "null");
  EXPECT_EQ(Campo("SELECT nfc_fl_status || (nfc_cd_nota = (SELECT max(nfc_cd_nota) FROM nfce)) FROM nfce WHERE "
                  "nfc_cd_pedido = '" + ultima + "'"),
            "Atrue");
  BancoConsistente("depois da ultima venda");
  EnviarPendentes();
}

}  // namespace
}  // namespace vorzo
