/*
 * Tests of the NFC-e record and its DAO. The XML setter turns single-quoted attributes into
 * double-quoted ones. getNumeroNfce hands out a series' next number only inside a transaction, and
 * it holds a per-series lock that others wait on until commit or rollback. The other tests cover
 * the reads, the automatic send queue, filling in rows for sales that lack one, and the filtered
 * query.
 */
#include "sales/Nfce.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "BancoVendas.hpp"
#include "framework/DataSetMemoria.hpp"
#include "sales/Venda.hpp"

namespace vorzo {
namespace {

using namespace std::chrono_literals;

// Only attribute quotes change. An apostrophe in element text, even next to = or >, stays. A
// double quote inside a single-quoted value becomes &quot; so the new quotes still enclose it.
TEST(NfceXml, AtributosEntreAspasSimplesPassamADuplasSemTocarOTexto) {
  struct Caso {
    const char* nome;
    const char* xml;
    const char* esperado;
  } casos[] = {
      {"atributos", "<infNFe Id='NFe1' versao='4.00'><x>1</x></infNFe>",
       "<infNFe Id=\"NFe1\" versao=\"4.00\"><x>1</x></infNFe>"},
      {"sem aspas simples", "<a b=\"1\">O'Brien</a>", "<a b=\"1\">O'Brien</a>"},
      // A product name or the complementary text holding ='  or '> is the signed document's
      // content: it must stay as it is.
      {"texto com =' e '>", "<det n='1'><xProd>CAFE X='Y' 'GRANDE'></xProd></det>",
       "<det n=\"1\"><xProd>CAFE X='Y' 'GRANDE'></xProd></det>"},
      {"aspas duplas dentro do valor", "<a t='diz \"oi\"'/>", "<a t=\"diz &quot;oi&quot;\"/>"},
  };
  for (const Caso& c : casos) {
    TNfce n;
    n.setNfc_ds_xml(c.xml);
    EXPECT_EQ(n.nfc_ds_xml(), c.esperado) << c.nome;
    // A package goes through the same setter.
    const TPropriedade* p = n.Descricao().PorNome("nfc_ds_xml");
    ASSERT_NE(p, nullptr);
    TNfce carregada;
    carregada.GravarValor(*p, Valor(std::string(c.xml)));
    EXPECT_EQ(carregada.nfc_ds_xml(), c.esperado) << c.nome;
  }
}

class NfceBancoTest : public teste::TesteVendas {
 protected:
  // Sale and row in one go, as the sale generator does inside its transaction.
  void NotaNaTransacao(TConexao& c, const std::string& pedido, int32_t serie, int32_t nota) {
    TNfce n;
    n.nfc_cd_pedido = pedido;
    n.nfc_cd_serie = serie;
    n.nfc_cd_nota = nota;
    n.nfc_fl_status = "N";
    TNfceDao dao(c);
    ASSERT_TRUE(dao.incluir(n));
  }

  // Looks from a fresh connection, since the waiting one is blocked in its statement.
  bool AlguemEsperaSerie(int32_t serie) {
    auto observador = NovaConexao();
    return teste::AguardarBloqueio(*observador, teste::BloqueioSerieNfce(serie));
  }
};

// The next number is the series' highest plus 1, else serie_nota's start plus 1, else 1. A highest
// of 1 beats start 500 and gives 2. A highest of 0 counts as none, so start 40 gives 41.
TEST_F(NfceBancoTest, ProximoNumeroDaSerie) {
  struct Caso {
    const char* nome;
    std::vector<std::pair<int, int>> notas;      // series, number
    std::vector<std::pair<int, int>> seriesNota;  // series, start
    int esperado;
  } casos[] = {
      {"inicio da serie 500", {}, {{1, 500}}, 501},
      {"sem serie_nota", {}, {}, 1},
      {"so o numero 0 segue serie_nota", {{1, 0}}, {{1, 40}}, 41},
      {"maior 1 da 2", {{1, 1}}, {{1, 500}}, 2},
      {"maior numero mais 1", {{1, 7}, {1, 3}}, {}, 8},
      {"outras series nao contam", {{2, 90}}, {{2, 300}}, 1},
  };
  for (const Caso& c : casos) {
    Sql("DELETE FROM nfce; DELETE FROM serie_nota;");
    int i = 0;
    for (auto [serie, nota] : c.notas) Nfce("P" + std::to_string(++i), serie, nota);
    for (auto [serie, numero] : c.seriesNota) {
      Sql("INSERT INTO serie_nota (serie, numero) VALUES (" + std::to_string(serie) + ", " + std::to_string(numero) + ")");
    }
    TNfceDao dao(Banco());
    // The call needs an open transaction, and the rollback ends it and frees the series for the
    // next case.
    Banco().Begin();
    EXPECT_EQ(dao.getNumeroNfce(1), c.esperado) << c.nome;
    Banco().Rollback();
  }
}

TEST_F(NfceBancoTest, ForaDeTransacaoERecusado) {
  TNfceDao dao(Banco());
  EXPECT_THROW(dao.getNumeroNfce(1), Erro);
  // Only this session's locks: other tests share the server.
  EXPECT_EQ(Campo("SELECT count(*) FROM pg_locks WHERE locktype = 'advisory' AND pid = pg_backend_pid()"), "0");
}

// ANTIGA holds 4, so the first transaction draws 5 and keeps series 1 locked. A third transaction
// on series 2 draws 1 at once, and its 5 s bound turns a wrong wait into a failure. After a commit
// the waiter sees V1 and draws 6. After a rollback it draws 5 again.
TEST_F(NfceBancoTest, OutraVendaDaSerieEsperaERecebeOSeguinteOuOMesmo) {
  for (const bool confirmar : {true, false}) {
    SCOPED_TRACE(confirmar ? "commit" : "rollback");
    Sql("DELETE FROM nfce");
    Nfce("ANTIGA", 1, 4, "A");
    auto primeira = NovaConexao();
    primeira->Begin();
    TNfceDao daoPrimeira(*primeira);
    const int32_t n = daoPrimeira.getNumeroNfce(1);
    ASSERT_EQ(n, 5);
    NotaNaTransacao(*primeira, "V1", 1, n);

    auto segunda = NovaConexao();
    auto numero = std::async(std::launch::async, [&] {
      segunda->Begin();
      TNfceDao dao(*segunda);
      const int32_t m = dao.getNumeroNfce(1);
      NotaNaTransacao(*segunda, "V2", 1, m);
      segunda->Commit();
      return m;
    });
    ASSERT_TRUE(AlguemEsperaSerie(1));
    // Another series is not held up by the first sale.
    {
      auto terceira = NovaConexao();
      terceira->Begin();
      TNfceDao dao(*terceira);
      dao.EsperaBloqueio(5s);
      EXPECT_EQ(dao.getNumeroNfce(2), 1);
      terceira->Rollback();
    }
    // A zero-length wait that still times out shows the second transaction is blocked until the
    // first ends.
    EXPECT_EQ(numero.wait_for(0s), std::future_status::timeout);
    if (confirmar) {
      primeira->Commit();
    } else {
      primeira->Rollback();
    }
    EXPECT_EQ(numero.get(), confirmar ? n + 1 : n);
  }
}

// Another session holds series 7, so a 200 ms bound makes this call throw ErroBanco naming the
// series.
TEST_F(NfceBancoTest, EsperaLimitadaFalhaComASerieEDevolveAsEsperasDaSessao) {
  auto dona = NovaConexao();
  dona->Begin();
  TNfceDao daoDona(*dona);
  daoDona.getNumeroNfce(7);

  TNfceDao dao(Banco());
  dao.EsperaBloqueio(200ms);
  Banco().Begin();
  try {
    dao.getNumeroNfce(7);
    ADD_FAILURE() << "a serie presa deveria falhar";
  } catch (const ErroBanco& e) {
    EXPECT_NE(std::string(e.what()).find("série 7"), std::string::npos) << e.what();
  }
  Banco().Rollback();
  dona->Rollback();

  // The bound holds only for the lock statement: the transaction keeps the wait it had.
  Banco().Begin();
  Sql("SET LOCAL lock_timeout = '7s'");
  dao.getNumeroNfce(7);
  EXPECT_EQ(Campo("SHOW lock_timeout"), "7s");
  Banco().Rollback();
  // SET LOCAL ends with the transaction, so afterwards the session's own value, 0 here, is back.
  EXPECT_EQ(Campo("SHOW lock_timeout"), "0");
}

// Every fourth transaction (i = 0, 4, ..., 28) rolls back after drawing its number. The 24
// committed numbers must be exactly 1 to 24, and the table must hold only them. So a number freed
// by a rollback is drawn again and no two commits share one.
TEST_F(NfceBancoTest, TrintaEDuasVendasSimultaneasNumeramSemRepetirNemPular) {
  constexpr int kVendas = 32;
  std::vector<std::unique_ptr<TConexao>> conexoes;
  for (int i = 0; i < kVendas; ++i) conexoes.push_back(NovaConexao());
  std::vector<std::future<int>> resultados;
  for (int i = 0; i < kVendas; ++i) {
    resultados.push_back(std::async(std::launch::async, [&, i] {
      TConexao& c = *conexoes[i];
      c.Begin();
      TNfceDao dao(c);
      const int32_t n = dao.getNumeroNfce(3);
      NotaNaTransacao(c, "V" + std::to_string(i), 3, n);
      if (i % 4 == 0) {
        c.Rollback();
        return 0;
      }
      c.Commit();
      return n;
    }));
  }
  std::vector<int> confirmados;
  for (auto& r : resultados) {
    const int n = r.get();
    if (n > 0) confirmados.push_back(n);
  }
  std::sort(confirmados.begin(), confirmados.end());
  std::vector<int> esperados(confirmados.size());
  for (std::size_t i = 0; i < esperados.size(); ++i) esperados[i] = static_cast<int>(i) + 1;
  EXPECT_EQ(confirmados, esperados);
  EXPECT_EQ(Campo("SELECT string_agg(nfc_cd_nota::text, ',' ORDER BY nfc_cd_nota) FROM nfce"),
            [&] {
              std::string s;
              for (int n : esperados) s += (s.empty() ? "" : ",") + std::to_string(n);
              return s;
            }());
}

TEST_F(NfceBancoTest, LeiturasPorVendaENumero) {
  Nfce("P1", 1, 10, "A");
  Nfce("P1", 1, 11, "N");
  Nfce("P2", 2, 10, "A");
  // The doubled quotes are SQL escaping, so the column stores <a b='1'>x</a>.
  Sql("UPDATE nfce SET nfc_ds_xml = '<a b=''1''>x</a>' WHERE nfc_cd_nota = 11");
  TNfceDao dao(Banco());
  const TNfce primeira = dao.ReadNfcCdPedido("P1");
  EXPECT_EQ(primeira.nfc_cd_nota, 10);  // the first row by key of the sale
  EXPECT_TRUE(dao.ReadNfcCdPedido("P9").nfc_cd_pedido.empty());
  // P2 also has number 10, in series 2, yet the answer is P1. A non-numeric number gives an empty
  // string.
  EXPECT_EQ(dao.GetNumeroPedidoNota("10"), "P1");
  EXPECT_EQ(dao.GetNumeroPedidoNota("abc"), "");
  const int32_t chave = std::stoi(Campo("SELECT nfc_cd_nfce FROM nfce WHERE nfc_cd_nota = 11"));
  EXPECT_EQ(dao.GetXmlNota(chave), "<a b='1'>x</a>");
  // Read through the entity, the stored single quotes become double quotes.
  EXPECT_EQ(dao.Read(chave).nfc_ds_xml(), "<a b=\"1\">x</a>");
}

// Note 1 has status O on an hour-old sale and is listed. Note 5's sale is two minutes old, 3 has
// 11 attempts against 2's 10, and 4 has status A; none of these is listed. A NULL count, as on 6,
// does not exclude a note. Both 5 March receipts precede the 13 March one.
TEST_F(NfceBancoTest, FilaDeEnvioAutomatico) {
  Venda("VELHA", teste::MinutosAtras(60));
  Venda("NOVA", teste::MinutosAtras(2));
  Nfce("VELHA", 1, 1, "O", 0, teste::Data(2024, 3, 13));
  Nfce("VELHA", 1, 2, "N", 10, teste::Data(2024, 3, 5));
  Nfce("VELHA", 1, 3, "N", 11, teste::Data(2024, 3, 1));
  Nfce("VELHA", 1, 4, "A", 0, teste::Data(2024, 3, 1));
  Nfce("NOVA", 1, 5, "O", 0, teste::Data(2024, 3, 1));
  Nfce("VELHA", 1, 6, "N", 0, teste::Data(2024, 3, 5));
  Sql("UPDATE nfce SET nfc_cd_tentativas_envio = NULL WHERE nfc_cd_nota = 6");
  TNfceDao dao(Banco());
  std::vector<int> notas;
  for (const TNfce& n : dao.getNfceParaEnvioAutomatico()) notas.push_back(n.nfc_cd_nota);
  EXPECT_EQ(notas, (std::vector<int>{2, 6, 1}));
}

// The first call only creates the unique index. On the second, each old, uncancelled, unsent model
// 65 sale without a row gets one with status O in its POS's series. POS 1's ' 2 ' selects series
// 2, so after start 100 come 101 and 102. POS 2's 'dois' and POS 3's missing setting fall back to
// series 1, where JA's 7 leads to 8 and 9.
TEST_F(NfceBancoTest, VendasSemNotaGanhamLinhaNumeradaPorSerie) {
  TNfceDao dao(Banco());
  Venda("000010", teste::MinutosAtras(60), "65", "", 1);
  // Without the unique index the first call only creates it.
  dao.CriarNfceNaoProcessadas();
  EXPECT_EQ(Campo("SELECT count(*) FROM nfce"), "0");
  EXPECT_EQ(Campo("SELECT count(*) FROM pg_indexes WHERE schemaname = current_schema() AND indexname = "
                  "'nfce_idx_pedido_unico'"),
            "1");

  // POS 1 issues series 2 (which starts at 100), POS 2 has a setting that is not a number and POS
  // 3 none: both of those issue series 1, whose latest number is 7.
  Sql("INSERT INTO pdv (idq, codpdv) VALUES (1, '01'), (2, '02'), (3, '03')");
  Sql("INSERT INTO configpista (codpdv, grupo, chave_configuracao, valor_configuracao) VALUES "
      "('01', 'NFCE', 'NFCE_SERIE', ' 2 '), ('02', 'NFCE', 'NFCE_SERIE', 'dois')");
  Sql("INSERT INTO serie_nota (serie, numero) VALUES (2, 100), (1, 500)");
  Venda("JA", teste::MinutosAtras(60), "65", "", 2);
  Nfce("JA", 1, 7, "A");
  Venda("000011", teste::MinutosAtras(60), "65", "", 2);
  Venda("000012", teste::MinutosAtras(60), "65", "", 1);
  Venda("000013", teste::MinutosAtras(60), "65", "", 3);
  Sql("UPDATE pedido SET cupom = '55' WHERE codi = '000013'");
  // Left alone: recent, cancelled, already sent, another model.
  Venda("RECENTE", teste::MinutosAtras(3), "65", "", 1);
  Venda("CANCELADA", teste::MinutosAtras(60), "65", "X", 1);
  Venda("ENVIADA", teste::MinutosAtras(60), "65", "", 1, "S");
  Venda("SAT", teste::MinutosAtras(60), "59", "", 1);

  dao.CriarNfceNaoProcessadas();
  // The call commits its own work and leaves no transaction open.
  EXPECT_FALSE(Banco().EmTransacao());
  EXPECT_EQ(Campo("SELECT string_agg(nfc_cd_pedido || ':' || nfc_cd_serie || '/' || nfc_cd_nota || ':' || "
                  "nfc_fl_status, ' ' ORDER BY nfc_cd_pedido) FROM nfce WHERE nfc_cd_pedido <> 'JA'"),
            "000010:2/101:O 000011:1/8:O 000012:2/102:O 000013:1/9:O");
  // Each sale's cupom takes its new number unless it had one, as 000013 keeps 55.
  EXPECT_EQ(Campo("SELECT string_agg(codi || '=' || COALESCE(cupom, '-'), ' ' ORDER BY codi) FROM pedido WHERE "
                  "codi LIKE '0000%'"),
            "000010=101 000011=8 000012=102 000013=55");
  const TNfce linha = dao.ReadNfcCdPedido("000011");
  EXPECT_EQ(linha.nfc_ds_chave, "NÃO ENVIADA");
  EXPECT_EQ(linha.nfc_fl_tolvani, "N");
  EXPECT_EQ(linha.nfc_cd_tentativas_envio, 0);
  EXPECT_GT(linha.nfc_cd_nfce, 0);

  // Nothing left to do: a second run changes nothing.
  dao.CriarNfceNaoProcessadas();
  // The count is JA plus the four new rows, and the rerun adds none.
  EXPECT_EQ(Campo("SELECT count(*) FROM nfce"), "5");
}

class ConsultaNfceTest : public teste::TesteVendas {
 protected:
  void SetUp() override {
    TesteVendas::SetUp();
    if (IsSkipped()) return;
    Sql("INSERT INTO clientes (idq, cli_cod_a, cli_nome_a) VALUES (1, '00001', '100% POSTO'), "
        "(2, '00002', '1000 POSTO')");
    Sql("INSERT INTO prazos (codpra, nompra) VALUES ('001', 'DINHEIRO'), ('011', 'CARTAO')");
  }
  // Each sale gets three payments, two on term '011', plus an NFC-e row; an empty status is stored
  // as NULL.
  void Linha(const std::string& pedido, const std::string& cliente, const std::string& status, int nota) {
    Venda(pedido, teste::MinutosAtras(60));
    Sql("UPDATE pedido SET clie = '" + cliente + "' WHERE codi = '" + pedido + "'");
    Sql("INSERT INTO formaspagrecebida (pedido, codpra, valor) VALUES ('" + pedido + "', '001', 5), ('" + pedido +
        "', '011', 5), ('" + pedido + "', '011', 1)");
    Nfce(pedido, 1, nota, status, 0, teste::Data(2024, 3, 13));
    if (status.empty()) Sql("UPDATE nfce SET nfc_fl_status = NULL WHERE nfc_cd_pedido = '" + pedido + "'");
  }
  std::vector<std::string> Notas(std::unique_ptr<TDataSetMemoria> ds) {
    std::vector<std::string> notas;
    for (ds->First(); !ds->Eof(); ds->Next()) notas.push_back(ds->FieldByName("NOTA").AsString());
    return notas;
  }
};

// A status string picks each of its letters plus the rows with no status, so "ID" gives 2, 3 and
// 4. The customer text ignores case and takes % literally, so "0%" finds only "100% POSTO". The
// number "1" finds 1 and 15.
TEST_F(ConsultaNfceTest, FiltrosDeStatusClienteENota) {
  Linha("A1", "00001", "A", 1);
  Linha("I1", "00001", "I", 2);
  Linha("D1", "00002", "D", 3);
  Linha("N1", "00002", "", 4);
  Linha("C1", "00002", "C", 15);
  TNfceDao dao(Banco());
  struct Caso {
    const char* status;
    const char* nota;
    const char* cliente;
    std::vector<std::string> esperado;
  } casos[] = {
      {"", "", "", {"1", "2", "3", "4", "15"}},
      {"ID", "", "", {"2", "3", "4"}},
      {"C", "", "", {"4", "15"}},
      {"", "", "0%", {"1", "2"}},  // % is a character of the name, not a wildcard
      {"", "", "posto", {"1", "2", "3", "4", "15"}},
      {"", "1", "", {"1", "15"}},
  };
  for (const Caso& c : casos) {
    EXPECT_EQ(Notas(dao.ConsultaNFCe(c.status, c.nota, c.cliente, "", "", {}, {})), c.esperado)
        << c.status << "|" << c.nota << "|" << c.cliente;
  }
  auto ds = dao.ConsultaNFCe("A", "", "", "1", "", {}, {});
  ASSERT_EQ(ds->RecordCount(), 2);  // "A" and the one without status
  ds->First();
  // Each payment name appears once, CARTAO before DINHEIRO, though '011' was paid twice.
  EXPECT_EQ(ds->FieldByName("FORMASPAGAMENTO").AsString(), "CARTAO, DINHEIRO");
  EXPECT_EQ(ds->FieldByName("CLIENTE").AsString(), "100% POSTO");
}

// 1005 sales with NFC-e rows go in by SQL, and the query returns 1000 of them.
TEST_F(ConsultaNfceTest, NoMaximoMilLinhas) {
  Sql("INSERT INTO pedido (codi, clie, ven_ds_modelo) SELECT 'P' || g, '00001', '65' FROM generate_series(1, 1005) g");
  Sql("INSERT INTO formaspagrecebida (pedido, codpra, valor) SELECT 'P' || g, '001', 1 FROM generate_series(1, 1005) g");
  Sql("INSERT INTO nfce (nfc_cd_nfce, nfc_cd_pedido, nfc_cd_serie, nfc_cd_nota, nfc_fl_status, nfc_dt_recibo) "
      "SELECT g, 'P' || g, 1, g, 'A', DATE '2024-03-13' FROM generate_series(1, 1005) g");
  TNfceDao dao(Banco());
  EXPECT_EQ(dao.ConsultaNFCe("", "", "", "", "", {}, {})->RecordCount(), 1000);
}

}  // namespace
}  // namespace vorzo
