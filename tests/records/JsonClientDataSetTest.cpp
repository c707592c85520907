// The JSON client dataset: loading of the service's answer forms by field type, the rows written
// back, and the requests it sends, against a fake cloud service on loopback (cpp-httplib).
#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <ctime>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "records/ClienteCloud.hpp"
#include "framework/DataHora.hpp"
#include "records/JsonClientDataSet.hpp"
#include "framework/Relogio.hpp"
#include "framework/UtilsJson.hpp"
#include "support/ServidorHttpLocal.hpp"
#include "support/Suporte.hpp"

namespace vorzo {
namespace {

using namespace std::chrono_literals;
using nlohmann::ordered_json;

template <class F>
void EsperaErro(F&& f, const std::string& mensagem, const std::string& caso = "") {
  try {
    f();
    ADD_FAILURE() << caso << ": no error, expected \"" << mensagem << "\"";
  } catch (const Erro& e) {
    EXPECT_EQ(e.what(), mensagem) << caso;
  }
}

struct Pedido {
  std::string metodo;
  std::string alvo;  // path and query as sent (still percent-encoded)
  std::string corpo;
};

// Answers "METHOD path" from a table (404 otherwise) and records every request. A held path
// waits until Liberar.
class NuvemFalsa {
 public:
  ~NuvemFalsa() { Liberar(); }
  std::string Endereco() const { return servidor_.Endereco(); }

  void Responder(const std::string& metodoCaminho, std::string corpo, int status = 200) {
    std::lock_guard l(m_);
    respostas_[metodoCaminho] = {status, std::move(corpo)};
  }
  void Segurar() {
    std::lock_guard l(m_);
    segurar_ = true;
  }
  void Liberar() {
    std::lock_guard l(m_);
    segurar_ = false;
    cv_.notify_all();
  }
  std::vector<Pedido> Pedidos() const {
    std::lock_guard l(m_);
    return pedidos_;
  }
  void Esquecer() {
    std::lock_guard l(m_);
    pedidos_.clear();
  }

 private:
  void Atender(const httplib::Request& req, httplib::Response& res) {
    std::pair<int, std::string> r{404, "rota sem resposta"};
    {
      std::unique_lock l(m_);
      pedidos_.push_back({req.method, req.target, req.body});
      auto it = respostas_.find(req.method + " " + req.path);
      if (it != respostas_.end()) r = it->second;
      cv_.wait_for(l, 20s, [this] { return !segurar_; });
    }
    res.status = r.first;
    res.set_content(r.second, "application/json");
  }

  mutable std::mutex m_;
  std::condition_variable cv_;
  bool segurar_ = false;
  std::map<std::string, std::pair<int, std::string>> respostas_;
  std::vector<Pedido> pedidos_;
  // Last, so that it stops before the state its handler uses goes.
  teste::ServidorHttpLocal servidor_{[this](const httplib::Request& req, httplib::Response& res) { Atender(req, res); }};
};

void CamposCliente(TDataSetMemoria& ds) {
  ds.AdicionarCampo("CLI_CD_CLIENTE", TFieldType::ftInteger);
  ds.AdicionarCampo("CLI_NM_CLIENTE", TFieldType::ftString, 60);
  ds.AdicionarCampo("CLI_VL_LIMITE", TFieldType::ftFloat);
}

std::string Texto(const ordered_json& j) { return TextoJson(j); }

class JsonClientDataSetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    conexao_.Servico = TServidor::servicoLocal;
    conexao_.Local = nuvem_.Endereco();
    conexao_.Servidor = "https://remoto.invalid/";
    conexao_.TentativaRequisicao = 0;
    ds_.JsonConnection = &conexao_;
    ds_.Rotina = "CLIENTE";
    ds_.Funcao = "LISTAR";
    CamposCliente(ds_);
  }
  void TearDown() override { DefinirRelogio({}); }

  // Two customers, 7 and 8, loaded without any request.
  void DuasLinhas() {
    ds_.LoadFromJson(R"([{"CLI_CD_CLIENTE":7,"CLI_NM_CLIENTE":"Ana","CLI_VL_LIMITE":10.5},)"
                     R"({"CLI_CD_CLIENTE":8,"CLI_NM_CLIENTE":"Bia","CLI_VL_LIMITE":0}])");
  }

  teste::RaizTemporaria raiz_;
  NuvemFalsa nuvem_;
  TJsonConnection conexao_;
  TJsonClientDataSet ds_{"jcdsClientes"};
};

// ---------------------------------------------------------------------------------------------
// Name forms

TEST(JsonClientDataSetNomes, FormasDeNome) {
  struct Caso {
    const char* nome;
    const char* json;
  } casos[] = {{"CLI_CD_CLIENTE", "cliCdCliente"}, {"Codigo", "codigo"},      {"PRO_CD_PRODUTO", "proCdProduto"},
               {"id", "id"},                       {"cli_nm_CLIENTE", "cliNmCliente"}, {"A_B", "aB"}};
  for (const auto& c : casos) EXPECT_EQ(TJsonClientDataSet::NomeJson(c.nome), c.json) << c.nome;

  struct Volta {
    const char* membro;
    const char* separado;
  } voltas[] = {{"cliCdCliente", "cli_cd_cliente"}, {"codigo", "codigo"}, {"proCdProdutoX", "pro_cd_produto_x"}};
  for (const auto& v : voltas) EXPECT_EQ(TJsonClientDataSet::NomeSeparado(v.membro), v.separado) << v.membro;
}

// ---------------------------------------------------------------------------------------------
// Loading: one value into a field of each type

TEST(JsonClientDataSetCarga, ValorPorTipoDeCampo) {
  struct Caso {
    TFieldType tipo;
    std::string valor;     // the member's JSON value
    std::string esperado;  // the field's text afterwards
    bool nulo = false;
  };
  const std::vector<Caso> casos = {
      // a JSON number by its value; only strings follow the "remove dots, decimal comma" rule
      {TFieldType::ftFloat, "12.5", "12,5"},
      {TFieldType::ftFloat, "1E2", "100"},
      {TFieldType::ftFloat, R"("1.234,5")", "1234,5"},
      {TFieldType::ftFloat, R"("12.5")", "125"},
      {TFieldType::ftFloat, R"("abc")", "0"},
      {TFieldType::ftCurrency, "10.50", "10,5"},
      {TFieldType::ftFMTBcd, R"("3,25")", "3,25"},
      {TFieldType::ftInteger, "7", "7"},
      {TFieldType::ftInteger, R"("8")", "8"},
      {TFieldType::ftLargeint, "9007199254740993", "9007199254740993"},
      {TFieldType::ftBoolean, "true", "True"},
      {TFieldType::ftBoolean, R"("true")", "False"},
      {TFieldType::ftBoolean, "1", "False"},
      {TFieldType::ftTimeStamp, R"("2024-01-02T10:20:30.000Z")", "02/01/2024 10:20:30"},
      {TFieldType::ftTimeStamp, R"("2024-01-02T10:20:30-03:00")", "02/01/2024 13:20:30"},
      {TFieldType::ftDateTime, R"("2024-01-02 23:59")", "02/01/2024 23:59:00"},
      {TFieldType::ftTimeStamp, R"("02/01/2024 10:20:30")", "02/01/2024 10:20:30"},
      {TFieldType::ftDate, R"("2024-01-02")", "02/01/2024"},
      {TFieldType::ftDate, R"("02/01/2024")", "02/01/2024"},
      {TFieldType::ftTime, R"("08:15:00")", "08:15:00"},
      {TFieldType::ftWideString, R"("x y")", "x y"},
      {TFieldType::ftWideString, R"({"a":[1,2.50]})", R"({"a":[1,2.50]})"},
      {TFieldType::ftWideString, R"("")", ""},
      {TFieldType::ftString, R"(["a","b"])", R"("a","b")"},
      {TFieldType::ftString, R"("")", "", true},
      {TFieldType::ftString, "12.50", "12.50"},
      {TFieldType::ftString, "false", "false"},
      {TFieldType::ftMemo, R"({"a":1})", R"({"a":1})"},
      {TFieldType::ftMemo, R"([1])", "[1]"},
      {TFieldType::ftInteger, "null", "", true},
      {TFieldType::ftString, "null", "", true},
  };
  for (const auto& c : casos) {
    const std::string caso = std::string(NomeTipoCampo(c.tipo)) + " <- " + c.valor;
    TJsonClientDataSet ds;
    ds.AdicionarCampo("V", c.tipo, 20);
    ds.AdicionarCampo("OUTRO", TFieldType::ftInteger);
    try {
      ds.LoadFromJson(R"({"OUTRO":1,"V":)" + c.valor + "}");
    } catch (const std::exception& e) {
      ADD_FAILURE() << caso << ": " << e.what();
      continue;
    }
    ASSERT_EQ(ds.RecordCount(), 1) << caso;
    EXPECT_EQ(ds.FieldByName("V").IsNull(), c.nulo) << caso;
    EXPECT_EQ(ds.FieldByName("V").AsString(), c.esperado) << caso;
  }
}

TEST(JsonClientDataSetCarga, ValorQueOCampoNaoAceitaFalhaSemDeixarLinha) {
  struct Caso {
    TFieldType tipo;
    std::string valor;
  } casos[] = {{TFieldType::ftInteger, R"("abc")"},
               {TFieldType::ftTimeStamp, R"("2024-02-31T10:00:00")"},
               {TFieldType::ftDate, R"("2024-13-01")"}};
  for (const auto& c : casos) {
    TJsonClientDataSet ds;
    ds.AdicionarCampo("V", c.tipo);
    EXPECT_THROW(ds.LoadFromJson(R"([{"V":null},{"V":)" + c.valor + "}]"), ErroConversao) << c.valor;
    EXPECT_EQ(ds.RecordCount(), 1) << c.valor;  // the row before the bad one stays; the bad one is gone
    EXPECT_EQ(ds.State(), EstadoDataSet::Navegacao) << c.valor;
  }
}

TEST(JsonClientDataSetCarga, FormasDeResposta) {
  struct Caso {
    std::string pacote;
    std::vector<std::string> nomes;  // CLI_NM_CLIENTE of each row loaded, in order
  };
  const std::vector<Caso> casos = {
      {R"({"RET":0,"OBJ":[{"CLI_NM_CLIENTE":"A"},{"cliNmCliente":"B"}]})", {"A", "B"}},
      {R"({"RET":0,"OBJ":{"cli_nm_cliente":"A"}})", {"A"}},
      {R"({"RET":0,"OBJ":"[{\"CLI_NM_CLIENTE\":\"T\"}]"})", {"T"}},
      {R"({"RET":0,"OBJ":"gravado"})", {}},
      {R"({"CAM":["CLI_NM_CLIENTE"],"DAD":["A","B"]})", {"A", "B"}},
      {R"({"CAM":["CLI_CD_CLIENTE","CLI_NM_CLIENTE"],"DAD":[[1,"A"],[2,"B"]]})", {"A", "B"}},
      {R"({"CAM":["CLI_CD_CLIENTE","CLI_NM_CLIENTE"],"DAD":[1,"A"]})", {"A"}},
      {R"({"CAM":["CLI_NM_CLIENTE"],"DAD":"S"})", {"S"}},
      {R"({"RET":0,"MES":{"CLI_NM_CLIENTE":"M"}})", {"M"}},
      {R"([{"CLI_NM_CLIENTE":"A"}])", {"A"}},
      {R"({"CLI_NM_CLIENTE":"P","DESCONHECIDO":1})", {"P"}},
      {R"({"RET":0})", {}},
      {R"({"RET":1,"DET":"motivo"})", {}},
  };
  for (const auto& c : casos) {
    TJsonClientDataSet ds;
    CamposCliente(ds);
    ds.LoadFromJson(c.pacote);
    std::vector<std::string> nomes;
    for (int r = 0; r < ds.RecordCount(); ++r) nomes.push_back(TextoDoValor(ds.ValorLinha(r, 1), TFieldType::ftString));
    EXPECT_EQ(nomes, c.nomes) << c.pacote;
  }
}

TEST(JsonClientDataSetCarga, CamComUmaColunaEValoresSoltosDaDuasLinhas) {
  TJsonClientDataSet ds;
  ds.AdicionarCampo("X", TFieldType::ftInteger);
  ds.LoadFromJson(R"({"CAM":["X"],"DAD":[1,2]})");
  ASSERT_EQ(ds.RecordCount(), 2);
  EXPECT_EQ(ds.FieldByName("X").AsInteger(), 1);  // positioned on the first row
  ds.Next();
  EXPECT_EQ(ds.FieldByName("X").AsInteger(), 2);
}

TEST(JsonClientDataSetCarga, PacotesMalFormadosFalham) {
  const std::vector<std::string> pacotes = {
      R"({"CAM":["A","B"],"DAD":[1]})", R"({"CAM":"A","DAD":[1]})", R"({"OBJ":[1,2]})", "[{", "3"};
  for (const auto& p : pacotes) {
    TJsonClientDataSet ds;
    ds.AdicionarCampo("A", TFieldType::ftInteger);
    EXPECT_THROW(ds.LoadFromJson(p), Erro) << p;
    EXPECT_EQ(ds.RecordCount(), 0) << p;
  }
}

TEST(JsonClientDataSetCarga, MestreEDetalheEEventos) {
  TJsonClientDataSet mestre("mestre"), detalhe("detalhe");
  mestre.AdicionarCampo("VEN_CD_VENDA", TFieldType::ftInteger);
  detalhe.AdicionarCampo("ITE_CD_ITEM", TFieldType::ftInteger);
  mestre.DetailSource = &detalhe;
  detalhe.LoadFromJson(R"([{"ITE_CD_ITEM":99}])");  // emptied by the next load
  std::vector<std::string> eventos;
  mestre.OnAntesCarregarDados = [&](TJsonClientDataSet& ds) {
    eventos.push_back("antes " + std::to_string(ds.RecordCount()));
  };
  mestre.OnDadosCarregados = [&](TJsonClientDataSet& ds) {
    eventos.push_back("depois " + std::to_string(ds.RecordCount()));
  };
  mestre.LoadFromJson(R"({"RET":0,"MES":{"venCdVenda":5},"DET":[{"iteCdItem":1},{"ITE_CD_ITEM":2}]})");
  EXPECT_EQ(mestre.RecordCount(), 1);
  EXPECT_EQ(mestre.FieldByName("VEN_CD_VENDA").AsInteger(), 5);
  ASSERT_EQ(detalhe.RecordCount(), 2);
  EXPECT_EQ(TextoDoValor(detalhe.ValorLinha(0, 0), TFieldType::ftInteger), "1");
  EXPECT_EQ(TextoDoValor(detalhe.ValorLinha(1, 0), TFieldType::ftInteger), "2");
  EXPECT_EQ(eventos, (std::vector<std::string>{"antes 0", "depois 1"}));

  // "DET" as failure details (texts) leaves the detail table alone
  mestre.LoadFromJson(R"({"RET":0,"DET":["aviso"]})");
  EXPECT_EQ(detalhe.RecordCount(), 2);
}

TEST(JsonClientDataSetCarga, LoadFromVariantes) {
  TJsonClientDataSet ds("jcds");
  CamposCliente(ds);
  EsperaErro([&] { ds.LoadFromJson(""); }, "Pacote JSON vazio");
  EsperaErro([&] { ds.LoadFromDataJson(""); }, "Pacote JSON vazio.");
  EsperaErro([&] { ds.LoadFromJSONByTag("", "CLI"); }, "O pacote JSON vazio.");
  EsperaErro([&] { ds.LoadFromJSONByTag("{}", ""); }, "Tag a ser lida no pacote JSON não foi informada.");

  ds.LoadFromDataJson(R"([{"CLI_CD_CLIENTE":1},{"CLI_CD_CLIENTE":2}])");
  EXPECT_EQ(ds.RecordCount(), 2);
  ds.LoadFromDataJson(R"({"CLI_CD_CLIENTE":3})");  // appended
  EXPECT_EQ(ds.RecordCount(), 3);
  ds.LoadFromJSONByTag(R"({"CLIENTES":[{"CLI_CD_CLIENTE":4}]})", "CLIENTES", true);
  ASSERT_EQ(ds.RecordCount(), 1);
  EXPECT_EQ(ds.FieldByName("CLI_CD_CLIENTE").AsInteger(), 4);
  ds.LoadFromJSONByTag(R"({"OUTRA":[{"CLI_CD_CLIENTE":5}]})", "CLIENTES", true);  // absent: nothing
  EXPECT_EQ(ds.RecordCount(), 1);
  ds.LoadFromJson(R"([{"CLI_CD_CLIENTE":6}])", true);
  ASSERT_EQ(ds.RecordCount(), 1);
  EXPECT_EQ(ds.FieldByName("CLI_CD_CLIENTE").AsInteger(), 6);
}

// ---------------------------------------------------------------------------------------------
// Rows written

TEST(JsonClientDataSetSaida, FormasDaLinhaPorTipo) {
  TJsonClientDataSet ds("jcds");
  ds.AdicionarCampo("QTD_ZERO", TFieldType::ftInteger);
  ds.AdicionarCampo("QTD", TFieldType::ftInteger);
  ds.AdicionarCampo("GRANDE", TFieldType::ftLargeint);
  ds.AdicionarCampo("VALOR", TFieldType::ftCurrency);
  ds.AdicionarCampo("ATIVO", TFieldType::ftBoolean);
  ds.AdicionarCampo("DATA", TFieldType::ftDate);
  ds.AdicionarCampo("DATA_ZERO", TFieldType::ftDate);
  ds.AdicionarCampo("HORA", TFieldType::ftTime);
  ds.AdicionarCampo("MOMENTO", TFieldType::ftTimeStamp);
  ds.AdicionarCampo("NOME", TFieldType::ftString, 10);
  ds.AdicionarCampo("NULO", TFieldType::ftString, 10);
  ds.AdicionarCampoJson("EXTRA");
  ds.InicializarCampos = false;
  ds.Append();
  ds.FieldByName("QTD_ZERO").SetAsInteger(0);
  ds.FieldByName("QTD").SetAsInteger(3);
  ds.FieldByName("GRANDE").SetAsInteger(0);
  ds.FieldByName("VALOR").SetAsFloat(12.5);
  ds.FieldByName("ATIVO").SetAsBoolean(true);
  ds.FieldByName("DATA").SetAsString("02/01/2024");
  ds.FieldByName("DATA_ZERO").SetAsDateTime(0);
  ds.FieldByName("HORA").SetAsString("08:15:30");
  ds.FieldByName("MOMENTO").SetAsString("02/01/2024 10:20:30");
  ds.FieldByName("NOME").SetAsString("Ana");
  ds.JSONValueField("EXTRA").SetAsString(R"({"k":[1,"dois"]})");
  ds.Post();

  EXPECT_EQ(Texto(ds.getDataJSON()),
            R"({"QTD":3,"GRANDE":0,"VALOR":12.5,"ATIVO":true,"DATA":"02/01/2024","HORA":"08:15:30",)"
            R"("MOMENTO":"02/01/2024 10:20:30","NOME":"Ana","EXTRA":{"k":[1,"dois"]}})");
  EXPECT_EQ(Texto(ds.getDataJSON(true)),
            R"({"qtd":3,"grande":0,"valor":12.5,"ativo":true,"data":"2024-01-02","hora":"08:15:30",)"
            R"("momento":"2024-01-02T10:20:30.000Z","nome":"Ana","extra":{"k":[1,"dois"]}})");
  EXPECT_EQ(Texto(ds.getDataJSON(false, true)),
            R"({"QTD_ZERO":0,"QTD":3,"GRANDE":0,"VALOR":12.5,"ATIVO":true,"DATA":"02/01/2024","HORA":"08:15:30",)"
            R"("MOMENTO":"02/01/2024 10:20:30","NOME":"Ana","NULO":null,"EXTRA":{"k":[1,"dois"]}})");

  // what getDataJSON wrote converted loads back to the same row
  TJsonClientDataSet volta;
  volta.AdicionarCampo("DATA", TFieldType::ftDate);
  volta.AdicionarCampo("MOMENTO", TFieldType::ftTimeStamp);
  volta.AdicionarCampo("VALOR", TFieldType::ftCurrency);
  volta.LoadFromJson(Texto(ds.getDataJSON(true)));
  EXPECT_EQ(volta.FieldByName("DATA").AsString(), "02/01/2024");
  EXPECT_EQ(volta.FieldByName("MOMENTO").AsString(), "02/01/2024 10:20:30");
  EXPECT_EQ(volta.FieldByName("VALOR").AsFloat(), 12.5);
}

TEST(JsonClientDataSetSaida, GetJsonGetRetornoEGetCamDad) {
  TJsonClientDataSet ds("jcds"), detalhe("det");
  CamposCliente(ds);
  detalhe.AdicionarCampo("ITEM", TFieldType::ftInteger);
  ds.LoadFromJson(R"([{"CLI_CD_CLIENTE":7,"CLI_NM_CLIENTE":"Ana","CLI_VL_LIMITE":10.5},)"
                  R"({"CLI_CD_CLIENTE":0,"CLI_NM_CLIENTE":"Bia"}])");
  EXPECT_EQ(Texto(ds.GetRetorno()),
            R"({"RET":0,"CAM":["CLI_CD_CLIENTE","CLI_NM_CLIENTE","CLI_VL_LIMITE"],)"
            R"("DAD":[[7,"Ana",10.5],[0,"Bia",null]]})");
  EXPECT_EQ(Texto(ds.getCAMDAD({"CLI_NM_CLIENTE", "CLI_CD_CLIENTE"}, "CLI_CD_CLIENTE > 0")),
            R"({"CAM":["CLI_NM_CLIENTE","CLI_CD_CLIENTE"],"DAD":[["Ana",7]]})");
  EXPECT_EQ(Texto(ds.getJSON()),
            R"([{"CLI_CD_CLIENTE":7,"CLI_NM_CLIENTE":"Ana","CLI_VL_LIMITE":10.5},{"CLI_NM_CLIENTE":"Bia"}])");
  ds.DetailSource = &detalhe;
  detalhe.LoadFromJson(R"([{"ITEM":1},{"ITEM":2}])");
  EXPECT_EQ(Texto(ds.getJSON(true)),
            R"([{"cliCdCliente":7,"cliNmCliente":"Ana","cliVlLimite":10.5},{"cliNmCliente":"Bia"},)"
            R"([{"item":1},{"item":2}]])");
}

// ---------------------------------------------------------------------------------------------
// JCDSparaJArray

TEST(JsonClientDataSetJCDS, LinhasNumaListaNovaOuDadaComPosicaoRestaurada) {
  TJsonClientDataSet ds("jcds");
  CamposCliente(ds);
  ds.LoadFromJson(R"([{"CLI_CD_CLIENTE":1},{"CLI_CD_CLIENTE":2},{"CLI_CD_CLIENTE":3}])");
  ds.SetRecNo(2);

  auto nova = UtilsJson::JCDSparaJArray(ds);
  ASSERT_TRUE(nova);
  EXPECT_EQ(Texto(*nova), R"([{"CLI_CD_CLIENTE":1},{"CLI_CD_CLIENTE":2},{"CLI_CD_CLIENTE":3}])");
  EXPECT_EQ(ds.RecNo(), 2);
  EXPECT_FALSE(ds.ControlsDisabled());

  ordered_json dada = ordered_json::array({"antes"});
  auto mesma = UtilsJson::JCDSparaJArray(ds, &dada);
  ASSERT_TRUE(mesma);
  EXPECT_EQ(Texto(dada), R"(["antes",{"CLI_CD_CLIENTE":1},{"CLI_CD_CLIENTE":2},{"CLI_CD_CLIENTE":3}])");
  EXPECT_EQ(*mesma, dada);
  EXPECT_EQ(ds.RecNo(), 2);

  TJsonClientDataSet vazio;
  vazio.AdicionarCampo("A", TFieldType::ftInteger);
  auto nada = UtilsJson::JCDSparaJArray(vazio);
  ASSERT_TRUE(nada);
  EXPECT_EQ(Texto(*nada), "[]");
}

TEST(JsonClientDataSetJCDS, FalhaNaoDaNadaEDeixaListaEPosicao) {
  TJsonClientDataSet ds("jcds");
  ds.AdicionarCampo("ID", TFieldType::ftInteger);
  ds.AdicionarCampoJson("EXTRA");
  ds.LoadFromJson(R"([{"ID":1,"EXTRA":{"a":1}},{"ID":2},{"ID":3}])");
  // text put past the JSON field's own check
  ds.SetRecNo(2);
  ds.Edit();
  ds.FieldByName("EXTRA").SetAsString("{quebrado");
  ds.Post();
  ds.SetRecNo(3);

  ordered_json dada = ordered_json::array({"antes"});
  EXPECT_FALSE(UtilsJson::JCDSparaJArray(ds, &dada));
  EXPECT_EQ(Texto(dada), R"(["antes"])");
  EXPECT_FALSE(UtilsJson::JCDSparaJArray(ds));
  EXPECT_EQ(ds.RecNo(), 3);
  EXPECT_FALSE(ds.ControlsDisabled());

  ordered_json objeto = ordered_json::object();
  EXPECT_FALSE(UtilsJson::JCDSparaJArray(ds, &objeto));
}

// ---------------------------------------------------------------------------------------------
// End-of-data guard, loop bookmark

TEST(JsonClientDataSetEof, LaçoQueNaoAvancaFalhaLogo) {
  TJsonClientDataSet ds("jcdsLaco");
  ds.AdicionarCampo("N", TFieldType::ftInteger);
  ds.LoadFromJson(R"([{"N":1},{"N":2}])");

  int64_t testes = 0;
  EsperaErro(
      [&] {
        while (!ds.Eof()) ++testes;  // forgot Next
      },
      "Loop infinito detectado em jcdsLaco. Entre em contato com o suporte.", "sem Next");
  EXPECT_EQ(testes, TJsonClientDataSet::LimiteTestesMesmaPosicao - 1);

  // editing the current row over and over is no progress either
  ds.First();
  EsperaErro(
      [&] {
        for (int i = 0; !ds.Eof(); ++i) {
          ds.Edit();
          ds.FieldByName("N").SetAsInteger(i % 5);
          ds.Post();
        }
      },
      "Loop infinito detectado em jcdsLaco. Entre em contato com o suporte.", "Edit/Post sem Next");

  // a loop that advances, run many times, and a table tested at its end, never trip
  for (int volta = 0; volta < 1000; ++volta) {
    int linhas = 0;
    for (ds.First(); !ds.Eof(); ds.Next()) ++linhas;
    ASSERT_EQ(linhas, 2);
  }
  for (int i = 0; i < 1000; ++i) ASSERT_TRUE(ds.Eof());
}

TEST(JsonClientDataSetEof, LoopGuardaERestauraOMarcador) {
  TJsonClientDataSet ds("jcds");
  ds.AdicionarCampo("N", TFieldType::ftInteger);
  ds.LoadFromJson(R"([{"N":1},{"N":2},{"N":3}])");
  ds.SetRecNo(3);
  const int marcador = ds.Loop();
  EXPECT_TRUE(ds.ControlsDisabled());
  EXPECT_EQ(ds.RecNo(), 1);
  ds.Loop(marcador);
  EXPECT_EQ(ds.RecNo(), 3);
  EXPECT_FALSE(ds.ControlsDisabled());

  // a bookmark that no longer names a row leaves the position alone
  const int outro = ds.Loop();
  ds.Last();
  ds.Delete();
  ds.SetRecNo(1);
  ds.Loop(outro);
  EXPECT_EQ(ds.RecNo(), 1);
  EXPECT_FALSE(ds.ControlsDisabled());
}

// ---------------------------------------------------------------------------------------------
// The JSON value field

TEST(JsonClientDataSetCampoJson, AsStringEUsos) {
  TJsonClientDataSet ds;
  auto campo = ds.AdicionarCampoJson("DADOS", 4000, true);
  ds.Append();
  EsperaErro([&] { campo.SetAsString("{"); }, "Valor informado não é um JSON válido.");
  EsperaErro([&] { campo.SetAsString("texto solto"); }, "Valor informado não é um JSON válido.");
  campo.SetAsString(R"({"a":1})");
  EXPECT_EQ(campo.AsString(), R"({"a":1})");
  campo.SetAsString("");
  EXPECT_TRUE(campo.IsNull());

  campo.AsJSONValue(ordered_json::array({1, "x"}));
  EXPECT_EQ(campo.AsString(), R"([1,"x"])");
  std::vector<std::string> vistos;
  auto anotar = [&](const char* como) {
    return [&vistos, como](const ordered_json& v) { vistos.push_back(std::string(como) + TextoJson(v)); };
  };
  campo.UseAsJSONValue(anotar("valor "));
  campo.UseAsJSONArray(anotar("lista "));
  campo.UseAsJSONObject(anotar("objeto "));
  campo.AsJSONValueAndFree(ordered_json::object({{"b", true}}));
  campo.UseAsJSONObject(anotar("objeto "));
  campo.UseAsJSONArray(anotar("lista "));
  EXPECT_EQ(vistos, (std::vector<std::string>{R"(valor [1,"x"])", R"(lista [1,"x"])", R"(objeto {"b":true})"}));

  TJsonClientDataSet outro;
  auto copia = campo.Clone(outro);
  EXPECT_EQ(copia.FieldName(), "DADOS");
  EXPECT_EQ(copia.Size(), 4000);
  EXPECT_TRUE(copia.Required());
  EXPECT_TRUE(outro.CampoJson("dados"));
  EXPECT_THROW(ds.JSONValueField("NAO_HA"), Erro);
}

TEST(JsonClientDataSetCampoJson, CargaGuardaSempreTextoJson) {
  TJsonClientDataSet ds;
  ds.AdicionarCampoJson("DADOS");
  ds.LoadFromJson(R"([{"DADOS":"abc"},{"DADOS":{"x":[1.50]}},{"DADOS":7}])");
  const auto linhas = UtilsJson::JCDSparaJArray(ds);
  ASSERT_TRUE(linhas);
  EXPECT_EQ(Texto(*linhas), R"([{"DADOS":"abc"},{"DADOS":{"x":[1.5]}},{"DADOS":7}])");
}

// ---------------------------------------------------------------------------------------------
// Editing helpers

TEST(JsonClientDataSetEdicao, AppendInsertInicializamEEditDeJson) {
  DefinirRelogio([] {
    std::tm t{};
    t.tm_year = 124;
    t.tm_mon = 0;
    t.tm_mday = 2;
    t.tm_hour = 9;
    t.tm_isdst = -1;
    return std::chrono::system_clock::from_time_t(std::mktime(&t));
  });
  TJsonClientDataSet ds("jcds"), detalhe("det");
  ds.AdicionarCampo("NOME", TFieldType::ftString, 10);
  ds.AdicionarCampo("LARGO", TFieldType::ftWideString, 10);
  ds.AdicionarCampo("QTD", TFieldType::ftInteger);
  ds.AdicionarCampo("VALOR", TFieldType::ftFloat);
  ds.AdicionarCampo("ATIVO", TFieldType::ftBoolean);
  ds.AdicionarCampo("DATA", TFieldType::ftDate);
  ds.AdicionarCampo("MOMENTO", TFieldType::ftTimeStamp);
  detalhe.AdicionarCampo("ITEM", TFieldType::ftInteger);
  detalhe.LoadFromJson(R"([{"ITEM":1}])");
  ds.DetailSource = &detalhe;

  ds.Append();  // creates the table
  EXPECT_TRUE(ds.Active());
  for (const char* nome : {"NOME", "LARGO", "QTD", "VALOR", "ATIVO"}) EXPECT_FALSE(ds.FieldByName(nome).IsNull()) << nome;
  EXPECT_EQ(ds.FieldByName("NOME").AsString(), "");
  EXPECT_EQ(ds.FieldByName("QTD").AsInteger(), 0);
  EXPECT_FALSE(ds.FieldByName("ATIVO").AsBoolean());
  EXPECT_TRUE(ds.FieldByName("DATA").IsNull());
  ds.Post();
  EXPECT_EQ(detalhe.RecordCount(), 1);

  ds.Insert();
  EXPECT_EQ(ds.FieldByName("DATA").AsString(), "02/01/2024");
  EXPECT_EQ(ds.FieldByName("MOMENTO").AsString(), "02/01/2024 09:00:00");
  ds.Post();
  EXPECT_EQ(detalhe.RecordCount(), 0);

  ds.InicializarCampos = false;
  ds.Append();
  EXPECT_TRUE(ds.FieldByName("NOME").IsNull());
  ds.Cancel();

  ds.EmptyDataSet();
  ds.Append(R"([{"NOME":"A","QTD":1},{"nome":"B"}])");
  ASSERT_EQ(ds.RecordCount(), 2);
  ds.First();
  ds.Edit(R"({"QTD":5,"VALOR":"1.000,5"})");
  EXPECT_EQ(ds.State(), EstadoDataSet::Navegacao);
  EXPECT_EQ(ds.FieldByName("NOME").AsString(), "A");
  EXPECT_EQ(ds.FieldByName("QTD").AsInteger(), 5);
  EXPECT_EQ(ds.FieldByName("VALOR").AsFloat(), 1000.5);
  EXPECT_THROW(ds.Append(R"({"NOME":"x"})"), Erro);
}

TEST(JsonClientDataSetEdicao, OperacoesSoComLinhasELocate) {
  TJsonClientDataSet ds("jcds");
  CamposCliente(ds);
  ds.CreateDataSet();
  EXPECT_NO_THROW(ds.Delete());
  EXPECT_NO_THROW(ds.First());
  EXPECT_NO_THROW(ds.EmptyDataSet());
  EXPECT_FALSE(ds.Locate("CLI_CD_CLIENTE", {int64_t{1}}));

  ds.LoadFromJson(R"([{"CLI_CD_CLIENTE":1,"CLI_NM_CLIENTE":"Ana Maria"},{"CLI_CD_CLIENTE":2,"CLI_NM_CLIENTE":"Bia"},)"
                  R"({"CLI_CD_CLIENTE":3,"CLI_NM_CLIENTE":"Bia"}])");
  struct Caso {
    std::string campos;
    std::vector<ValorCampo> valores;
    TLocateOptions opcoes;
    int recno;  // 0: not found (position unchanged)
  };
  const std::vector<Caso> casos = {
      {"CLI_CD_CLIENTE", {int64_t{2}}, {}, 2},
      {"CLI_CD_CLIENTE", {std::string("3")}, {}, 3},
      {"CLI_NM_CLIENTE;CLI_CD_CLIENTE", {std::string("Bia"), int64_t{3}}, {}, 3},
      {"CLI_NM_CLIENTE", {std::string("bia")}, {}, 0},
      {"CLI_NM_CLIENTE", {std::string("bia")}, {.loCaseInsensitive = true}, 2},
      {"CLI_NM_CLIENTE", {std::string("Ana")}, {}, 0},
      {"CLI_NM_CLIENTE", {std::string("ana")}, {.loCaseInsensitive = true, .loPartialKey = true}, 1},
      {"CLI_CD_CLIENTE", {std::string("x")}, {}, 0},
  };
  for (const auto& c : casos) {
    ds.SetRecNo(1);
    ds.Next();  // on row 2
    const bool achou = ds.Locate(c.campos, c.valores, c.opcoes);
    EXPECT_EQ(achou, c.recno != 0) << c.campos;
    EXPECT_EQ(ds.RecNo(), c.recno == 0 ? 2 : c.recno) << c.campos;
  }
  EXPECT_THROW(ds.Locate("CLI_CD_CLIENTE;CLI_NM_CLIENTE", {int64_t{1}}), Erro);
}

TEST(JsonClientDataSetEdicao, CopiasTransferenciasEClone) {
  TJsonClientDataSet origem("origem");
  CamposCliente(origem);
  origem.AdicionarCampo("SO_NA_ORIGEM", TFieldType::ftInteger);
  origem.LoadFromJson(R"([{"CLI_CD_CLIENTE":1,"CLI_NM_CLIENTE":"Ana","SO_NA_ORIGEM":9},{"CLI_CD_CLIENTE":2}])");

  TDataSetMemoria destino;
  destino.AdicionarCampo("CLI_NM_CLIENTE", TFieldType::ftString, 60);
  destino.AdicionarCampo("cli_cd_cliente", TFieldType::ftLargeint);
  origem.CopyRow(destino);  // creates the destination; the missing field is skipped
  ASSERT_EQ(destino.RecordCount(), 1);
  EXPECT_EQ(destino.FieldByName("CLI_NM_CLIENTE").AsString(), "Ana");
  EXPECT_EQ(destino.FieldByName("CLI_CD_CLIENTE").AsLargeInt(), 1);
  EsperaErro([&] { origem.CopyRow(destino, false); }, "Campo 'CLI_VL_LIMITE' não encontrado.");
  EXPECT_EQ(destino.RecordCount(), 1);
  EXPECT_EQ(destino.State(), EstadoDataSet::Navegacao);

  origem.CopyRows(destino, true, true);
  EXPECT_EQ(destino.RecordCount(), 2);
  origem.CopyRows(destino);
  EXPECT_EQ(destino.RecordCount(), 4);
  EXPECT_EQ(origem.RecordCount(), 2);

  origem.First();
  origem.TransferRow(destino);
  EXPECT_EQ(origem.RecordCount(), 1);
  EXPECT_EQ(destino.RecordCount(), 5);

  TJsonConnection conexao;
  origem.JsonConnection = &conexao;
  origem.Rotina = "R";
  origem.Funcao = "F";
  origem.ChavePrimaria = "CLI_CD_CLIENTE";
  origem.EnviarArray = true;
  origem.AdicionarCampoJson("EXTRA");
  auto semDados = origem.Clone();
  auto comDados = origem.Clone(true);
  EXPECT_EQ(semDados->RecordCount(), 0);
  EXPECT_EQ(semDados->FieldCount(), origem.FieldCount());
  EXPECT_TRUE(semDados->CampoJson("EXTRA"));
  EXPECT_EQ(semDados->JsonConnection, &conexao);
  EXPECT_EQ(semDados->Rotina, "R");
  EXPECT_EQ(semDados->Funcao, "F");
  EXPECT_EQ(semDados->ChavePrimaria, "CLI_CD_CLIENTE");
  EXPECT_TRUE(semDados->EnviarArray);
  EXPECT_EQ(comDados->RecordCount(), 1);

  origem.TransferRows(destino);
  EXPECT_EQ(origem.RecordCount(), 0);
  EXPECT_EQ(destino.RecordCount(), 6);
}

TEST(JsonClientDataSetAuxiliares, Base64EValorDeMembro) {
  teste::PastaTemporaria pasta;
  std::string bytes;
  for (int i = 0; i < 256; ++i) bytes += static_cast<char>(i);
  teste::GravarArquivo(pasta / "origem.bin", bytes);
  const std::string b64 = TJsonClientDataSet::EncodeStreamToBase64((pasta / "origem.bin").string());
  EXPECT_EQ(b64.substr(0, 8), "AAECAwQF");
  TJsonClientDataSet::Decode64StringToStream(b64, (pasta / "volta.bin").string());
  EXPECT_EQ(teste::LerArquivoInteiro(pasta / "volta.bin"), bytes);

  struct Caso {
    std::string entrada, saida;
  } casos[] = {{"TWFu", "Man"}, {"TWE=", "Ma"}, {"TQ==", "M"}, {"TW\r\nFu", "Man"}, {"", ""}};
  for (const auto& c : casos) {
    TJsonClientDataSet::Decode64StringToStream(c.entrada, (pasta / "c.bin").string());
    EXPECT_EQ(teste::LerArquivoInteiro(pasta / "c.bin"), c.saida) << c.entrada;
  }
  EXPECT_THROW(TJsonClientDataSet::Decode64StringToStream("TW*u", (pasta / "x.bin").string()), Erro);
  EXPECT_THROW(TJsonClientDataSet::EncodeStreamToBase64((pasta / "nao-existe").string()), Erro);

  EXPECT_EQ(TextoJson(*TJsonClientDataSet::GetJsonValue("OBJ", R"({"RET":0,"OBJ":{"a":[1]}})")), R"({"a":[1]})");
  EXPECT_FALSE(TJsonClientDataSet::GetJsonValue("obj", R"({"OBJ":1})"));
  EXPECT_FALSE(TJsonClientDataSet::GetJsonValue("OBJ", "não é JSON"));
}

// ---------------------------------------------------------------------------------------------
// Requests against the fake service

TEST_F(JsonClientDataSetTest, OpenNaFormaDePacote) {
  nuvem_.Responder("POST /CLIENTE/LISTAR",
                   R"({"RET":0,"OBJ":[{"CLI_CD_CLIENTE":5,"CLI_NM_CLIENTE":"Ana","CLI_VL_LIMITE":1500.5},)"
                   R"({"cliCdCliente":6,"cliNmCliente":"Bia"}]})");
  ds_.Params.CreateParam(TFieldType::ftInteger, "CLI_CD_CLIENTE", int64_t{5});
  ds_.Params.CreateParam(TFieldType::ftString, "Codigo", std::string("A\"1"));
  ds_.Params.CreateParam(TFieldType::ftDate, "Data", std::string("02/01/2024"));
  ASSERT_TRUE(ds_.Open());
  const auto pedidos = nuvem_.Pedidos();
  ASSERT_EQ(pedidos.size(), 1u);
  EXPECT_EQ(pedidos[0].metodo, "POST");
  EXPECT_EQ(pedidos[0].alvo, "/CLIENTE/LISTAR");
  EXPECT_EQ(pedidos[0].corpo, R"({"CLI_CD_CLIENTE":5,"CODIGO":"A\"1","DATA":"02/01/2024"})");
  ASSERT_EQ(ds_.RecordCount(), 2);
  EXPECT_EQ(ds_.RecNo(), 1);
  EXPECT_EQ(ds_.FieldByName("CLI_VL_LIMITE").AsFloat(), 1500.5);
  ds_.Next();
  EXPECT_EQ(ds_.FieldByName("CLI_CD_CLIENTE").AsInteger(), 6);
  EXPECT_EQ(ds_.FieldByName("CLI_NM_CLIENTE").AsString(), "Bia");
  EXPECT_NE(ds_.Retorno().find("\"Bia\""), std::string::npos);

  // the package instead of the parameters; a second Open starts from an empty table
  ds_.Pacote = R"({"FILTRO":"x"})";
  ASSERT_TRUE(ds_.Open(true));
  EXPECT_EQ(nuvem_.Pedidos().back().corpo, R"({"FILTRO":"x"})");
  EXPECT_EQ(ds_.RecordCount(), 2);
}

TEST_F(JsonClientDataSetTest, OpenNasFormasRest) {
  struct Caso {
    std::string nome;
    std::string chave;
    bool restful;
    std::string rotina;
    TMetodoHttp metodo;
    bool usaPacote;
    std::string metodoEsperado, alvo, corpo;
  };
  const std::vector<Caso> casos = {
      {"RESTful GET", "", true, "CLIENTE", TMetodoHttp::rmGET, false, "GET",
       "/CLIENTE/LISTAR?cliCdCliente=7&codigo=a%20b&valor=1.5&data=2024-01-02&momento=2024-01-02T10%3A20%3A30.000Z", ""},
      {"chave GET", "CLI_CD_CLIENTE", false, "CLIENTE", TMetodoHttp::rmGET, false, "GET",
       "/CLIENTE?cliCdCliente=7&codigo=a%20b&valor=1.5&data=2024-01-02&momento=2024-01-02T10%3A20%3A30.000Z", ""},
      {"chave POST com id", "CLI_CD_CLIENTE", false, "CLIENTE", TMetodoHttp::rmPOST, false, "POST", "/CLIENTE/7",
       R"({"cliCdCliente":7,"codigo":"a b","valor":1.5,"data":"2024-01-02","momento":"2024-01-02T10:20:30.000Z"})"},
      {"RESTful PUT", "", true, "CLIENTE", TMetodoHttp::rmPUT, false, "PUT", "/CLIENTE/LISTAR",
       R"({"cliCdCliente":7,"codigo":"a b","valor":1.5,"data":"2024-01-02","momento":"2024-01-02T10:20:30.000Z"})"},
      {"pacote GET", "", true, "CLIENTE", TMetodoHttp::rmGET, true, "GET", "/CLIENTE/LISTAR?A=1&B=x%26y&C=%7B%22d%22%3A2%7D", ""},
      {"pacote POST", "", true, "CLIENTE", TMetodoHttp::rmPOST, true, "POST", "/CLIENTE/LISTAR",
       R"({"A":1,"B":"x&y","C":{"d":2},"N":null})"},
      {"rota com barra", "", true, "cad/cli", TMetodoHttp::rmGET, true, "GET", "/cad%2Fcli/LISTAR?A=1&B=x%26y&C=%7B%22d%22%3A2%7D", ""},
  };
  for (const auto& c : casos) {
    TJsonClientDataSet ds("jcds");
    CamposCliente(ds);
    ds.JsonConnection = &conexao_;
    ds.Rotina = c.rotina;
    ds.Funcao = "LISTAR";
    ds.ChavePrimaria = c.chave;
    ds.RESTful = c.restful;
    ds.Pacote = R"({"A":1,"B":"x&y","C":{"d":2},"N":null})";
    ds.Params.CreateParam(TFieldType::ftInteger, "CLI_CD_CLIENTE", int64_t{7});
    ds.Params.CreateParam(TFieldType::ftString, "Codigo", std::string("a b"));
    ds.Params.CreateParam(TFieldType::ftFloat, "VALOR", 1.5);
    ds.Params.CreateParam(TFieldType::ftDate, "DATA", std::string("02/01/2024"));
    ds.Params.CreateParam(TFieldType::ftTimeStamp, "MOMENTO", std::string("02/01/2024 10:20:30"));
    nuvem_.Esquecer();
    for (const char* m : {"GET", "POST", "PUT"}) {
      nuvem_.Responder(std::string(m) + " /CLIENTE/LISTAR", R"([{"cliCdCliente":7,"cliNmCliente":"Ana"}])");
      nuvem_.Responder(std::string(m) + " /CLIENTE", R"([{"cliCdCliente":7,"cliNmCliente":"Ana"}])");
      nuvem_.Responder(std::string(m) + " /CLIENTE/7", R"({"cliCdCliente":7,"cliNmCliente":"Ana"})");
      nuvem_.Responder(std::string(m) + " /cad/cli/LISTAR", R"({"RET":0,"OBJ":[{"cliCdCliente":7}]})");
    }
    EXPECT_TRUE(ds.Open(c.usaPacote, c.metodo)) << c.nome;
    const auto pedidos = nuvem_.Pedidos();
    ASSERT_EQ(pedidos.size(), 1u) << c.nome;
    EXPECT_EQ(pedidos[0].metodo, c.metodoEsperado) << c.nome;
    EXPECT_EQ(pedidos[0].alvo, c.alvo) << c.nome;
    EXPECT_EQ(pedidos[0].corpo, c.corpo) << c.nome;
    ASSERT_EQ(ds.RecordCount(), 1) << c.nome;
    EXPECT_EQ(ds.FieldByName("CLI_CD_CLIENTE").AsInteger(), 7) << c.nome;
  }
}

TEST_F(JsonClientDataSetTest, OpenRecusadoOuMalConfigurado) {
  nuvem_.Responder("POST /CLIENTE/LISTAR", R"({"RET":1,"DET":"Cliente bloqueado"})");
  DuasLinhas();
  EXPECT_FALSE(ds_.Open());
  EXPECT_TRUE(ds_.Active());
  EXPECT_EQ(ds_.RecordCount(), 0);
  EXPECT_EQ(ds_.Retorno(), "");

  nuvem_.Responder("POST /CLIENTE/LISTAR", "não é JSON");
  EXPECT_THROW(ds_.Open(), Erro);

  struct Caso {
    std::function<void(TJsonClientDataSet&)> configurar;
    std::string mensagem;
  };
  const std::vector<Caso> casos = {
      {[](TJsonClientDataSet& d) { d.Rotina.clear(); }, "Não existe rotina configurada para o componente jcds"},
      {[](TJsonClientDataSet& d) { d.Funcao.clear(); }, "Não existe função configurada para o componente jcds"},
      {[](TJsonClientDataSet& d) { d.Limpar(true); }, "Não existem campos definidos para o componente jcds"},
      {[](TJsonClientDataSet& d) { d.JsonConnection = nullptr; },
       "Não existe JsonConnection configurada para o componente jcds"},
  };
  for (const auto& c : casos) {
    TJsonClientDataSet ds("jcds");
    CamposCliente(ds);
    ds.JsonConnection = &conexao_;
    ds.Rotina = "CLIENTE";
    ds.Funcao = "LISTAR";
    c.configurar(ds);
    EsperaErro([&] { ds.Open(); }, c.mensagem, c.mensagem);
  }
  TJsonClientDataSet semRest("jcds");
  CamposCliente(semRest);
  semRest.JsonConnection = &conexao_;
  semRest.Rotina = "CLIENTE";
  semRest.Funcao = "LISTAR";
  EsperaErro([&] { semRest.OpenAsync({}); }, "Apenas RESTful suportado.");
}

TEST_F(JsonClientDataSetTest, ApplyUpdatesComChave) {
  ds_.ChavePrimaria = "CLI_CD_CLIENTE";
  DuasLinhas();
  nuvem_.Responder("PUT /CLIENTE/7", R"({"RET":0,"OBJ":{"cliCdCliente":7,"cliNmCliente":"Ana Maria"}})");
  nuvem_.Responder("POST /CLIENTE", R"({"RET":0,"OBJ":{"cliCdCliente":99}})");

  ASSERT_TRUE(ds_.ApplyUpdates());
  auto pedidos = nuvem_.Pedidos();
  ASSERT_EQ(pedidos.size(), 1u);
  EXPECT_EQ(pedidos[0].metodo, "PUT");
  EXPECT_EQ(pedidos[0].alvo, "/CLIENTE/7");
  EXPECT_EQ(pedidos[0].corpo, R"({"cliCdCliente":7,"cliNmCliente":"Ana","cliVlLimite":10.5})");
  // the answer's row is the row that was sent, not one more
  EXPECT_EQ(ds_.RecordCount(), 2);
  EXPECT_EQ(ds_.RecNo(), 1);
  EXPECT_EQ(ds_.FieldByName("CLI_NM_CLIENTE").AsString(), "Ana Maria");

  ds_.InicializarCampos = false;
  ds_.Append();
  ds_.FieldByName("CLI_NM_CLIENTE").SetAsString("Nova");
  ds_.Post();
  ASSERT_TRUE(ds_.ApplyUpdates());
  pedidos = nuvem_.Pedidos();
  ASSERT_EQ(pedidos.size(), 2u);
  EXPECT_EQ(pedidos[1].metodo, "POST");
  EXPECT_EQ(pedidos[1].alvo, "/CLIENTE");
  EXPECT_EQ(pedidos[1].corpo, R"({"cliNmCliente":"Nova"})");
  EXPECT_EQ(ds_.RecordCount(), 3);
  EXPECT_EQ(ds_.FieldByName("CLI_CD_CLIENTE").AsInteger(), 99);  // the key the service assigned
  EXPECT_EQ(ds_.FieldByName("CLI_NM_CLIENTE").AsString(), "Nova");
}

TEST_F(JsonClientDataSetTest, ApplyUpdatesNaFormaDePacoteComDetalheOuArray) {
  TJsonClientDataSet detalhe("itens");
  detalhe.AdicionarCampo("ITE_CD_ITEM", TFieldType::ftInteger);
  detalhe.LoadFromJson(R"([{"ITE_CD_ITEM":1},{"ITE_CD_ITEM":2}])");
  DuasLinhas();
  ds_.SetRecNo(2);
  nuvem_.Responder("POST /CLIENTE/SALVAR", R"({"RET":0})");

  ds_.EnviarArray = true;
  ASSERT_TRUE(ds_.ApplyUpdates("SALVAR"));
  ds_.EnviarArray = false;
  ds_.DetailSource = &detalhe;
  ASSERT_TRUE(ds_.ApplyUpdates("SALVAR"));
  const auto pedidos = nuvem_.Pedidos();
  ASSERT_EQ(pedidos.size(), 2u);
  EXPECT_EQ(pedidos[0].alvo, "/CLIENTE/SALVAR");
  EXPECT_EQ(pedidos[0].corpo, R"([{"CLI_CD_CLIENTE":8,"CLI_NM_CLIENTE":"Bia","CLI_VL_LIMITE":0}])");
  EXPECT_EQ(pedidos[1].corpo,
            R"([{"CLI_CD_CLIENTE":8,"CLI_NM_CLIENTE":"Bia","CLI_VL_LIMITE":0},{"ITE_CD_ITEM":1},{"ITE_CD_ITEM":2}])");
  // an answer without rows changes nothing
  EXPECT_EQ(ds_.RecordCount(), 2);
  EXPECT_EQ(detalhe.RecordCount(), 2);
  EXPECT_EQ(ds_.FieldByName("CLI_NM_CLIENTE").AsString(), "Bia");

  // a refusal is reported and the rows stay as they were
  nuvem_.Responder("POST /CLIENTE/SALVAR", R"({"RET":1,"DET":"sem permissão"})");
  EXPECT_FALSE(ds_.ApplyUpdates("SALVAR"));
  EXPECT_EQ(ds_.RecordCount(), 2);

  TJsonClientDataSet semRota("x");
  CamposCliente(semRota);
  semRota.JsonConnection = &conexao_;
  EsperaErro([&] { semRota.ApplyUpdates("SALVAR"); }, "Não há rotina configurada");
  semRota.Rotina = "R";
  semRota.JsonConnection = nullptr;
  EsperaErro([&] { semRota.ApplyUpdatesAll("SALVAR"); }, "Não há JSONConnection configurado");
  EsperaErro([&] { semRota.Remove(); }, "Não há JSONConnection configurado");
}

TEST_F(JsonClientDataSetTest, ApplyUpdatesAllEnviaTodasESubstitui) {
  DuasLinhas();
  nuvem_.Responder("POST /CLIENTE/SALVARTODOS", R"({"RET":0})");
  ASSERT_TRUE(ds_.ApplyUpdatesAll("SALVARTODOS"));
  EXPECT_EQ(nuvem_.Pedidos().back().corpo,
            R"([{"CLI_CD_CLIENTE":7,"CLI_NM_CLIENTE":"Ana","CLI_VL_LIMITE":10.5},)"
            R"({"CLI_CD_CLIENTE":8,"CLI_NM_CLIENTE":"Bia","CLI_VL_LIMITE":0}])");
  EXPECT_EQ(ds_.RecordCount(), 2);

  ds_.ChavePrimaria = "CLI_CD_CLIENTE";
  nuvem_.Responder("POST /CLIENTE", R"({"RET":0,"OBJ":[{"cliCdCliente":7,"cliNmCliente":"Ana S"}]})");
  ASSERT_TRUE(ds_.ApplyUpdatesAll());
  const auto pedido = nuvem_.Pedidos().back();
  EXPECT_EQ(pedido.metodo, "POST");
  EXPECT_EQ(pedido.alvo, "/CLIENTE");
  EXPECT_EQ(pedido.corpo, R"([{"cliCdCliente":7,"cliNmCliente":"Ana","cliVlLimite":10.5},)"
                          R"({"cliCdCliente":8,"cliNmCliente":"Bia","cliVlLimite":0}])");
  ASSERT_EQ(ds_.RecordCount(), 1);
  EXPECT_EQ(ds_.FieldByName("CLI_NM_CLIENTE").AsString(), "Ana S");
}

TEST_F(JsonClientDataSetTest, RemoveComChaveESemChave) {
  ds_.ChavePrimaria = "CLI_CD_CLIENTE";
  DuasLinhas();
  ds_.SetRecNo(2);
  nuvem_.Responder("DELETE /CLIENTE/8", R"({"RET":0})");
  nuvem_.Responder("GET /CLIENTE", R"([{"cliCdCliente":7}])");
  ASSERT_TRUE(ds_.Remove(true));
  auto pedidos = nuvem_.Pedidos();
  ASSERT_EQ(pedidos.size(), 2u);
  EXPECT_EQ(pedidos[0].metodo, "DELETE");
  EXPECT_EQ(pedidos[0].alvo, "/CLIENTE/8");
  EXPECT_EQ(pedidos[0].corpo, "");
  EXPECT_EQ(pedidos[1].metodo, "GET");
  EXPECT_EQ(pedidos[1].alvo, "/CLIENTE");
  EXPECT_EQ(ds_.RecordCount(), 1);

  // refused: no refresh
  nuvem_.Esquecer();
  nuvem_.Responder("DELETE /CLIENTE/7", R"({"RET":1,"DET":"em uso"})");
  EXPECT_FALSE(ds_.Remove(true));
  EXPECT_EQ(nuvem_.Pedidos().size(), 1u);

  TJsonClientDataSet semChave("jcds");
  CamposCliente(semChave);
  semChave.JsonConnection = &conexao_;
  semChave.Rotina = "CLIENTE";
  semChave.LoadFromJson(R"([{"CLI_CD_CLIENTE":3,"CLI_NM_CLIENTE":"Caio"}])");
  nuvem_.Esquecer();
  nuvem_.Responder("POST /CLIENTE/EXCLUIR", R"({"RET":0})");
  ASSERT_TRUE(semChave.Remove());
  pedidos = nuvem_.Pedidos();
  ASSERT_EQ(pedidos.size(), 1u);
  EXPECT_EQ(pedidos[0].alvo, "/CLIENTE/EXCLUIR");
  EXPECT_EQ(pedidos[0].corpo, R"({"CLI_CD_CLIENTE":3,"CLI_NM_CLIENTE":"Caio"})");
}

class ControlesFalsos : public TComponenteControles {
 public:
  void DesabilitarControles() override { eventos.push_back("desabilitar"); }
  void HabilitarControles() override { eventos.push_back("habilitar"); }
  std::vector<std::string> eventos;
};

TEST_F(JsonClientDataSetTest, OpenAsyncCarregaEDevolveOsControles) {
  ds_.RESTful = true;
  ds_.Timeout = 5000;
  DuasLinhas();
  nuvem_.Responder("GET /CLIENTE/LISTAR", R"({"RET":0,"OBJ":[{"cliCdCliente":1},{"cliCdCliente":2},{"cliCdCliente":3}]})");
  nuvem_.Segurar();
  ControlesFalsos controles;
  std::promise<bool> fim;
  ds_.OpenAsync(
      [&](bool ok) {
        controles.eventos.push_back("completou");
        fim.set_value(ok);
      },
      &controles);
  EXPECT_EQ(ds_.RequisicoesEmAndamento(), 1);
  EXPECT_EQ(controles.eventos, std::vector<std::string>{"desabilitar"});
  nuvem_.Liberar();
  auto futuro = fim.get_future();
  ASSERT_EQ(futuro.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(futuro.get());
  EXPECT_EQ(controles.eventos, (std::vector<std::string>{"desabilitar", "habilitar", "completou"}));
  EXPECT_EQ(ds_.RequisicoesEmAndamento(), 0);
  EXPECT_EQ(ds_.RecordCount(), 3);  // emptied, then loaded

  // a refusal keeps the rows, and still gives the controls back
  nuvem_.Responder("GET /CLIENTE/LISTAR", R"({"RET":1,"DET":"fora do ar"})");
  std::promise<bool> recusa;
  controles.eventos.clear();
  ds_.OpenAsync([&](bool ok) { recusa.set_value(ok); }, &controles);
  auto futuroRecusa = recusa.get_future();
  ASSERT_EQ(futuroRecusa.wait_for(10s), std::future_status::ready);
  EXPECT_FALSE(futuroRecusa.get());
  EXPECT_EQ(controles.eventos, (std::vector<std::string>{"desabilitar", "habilitar"}));
  EXPECT_EQ(ds_.RecordCount(), 3);
}

TEST_F(JsonClientDataSetTest, RespostaAssincronaDeTabelaDestruidaEDescartada) {
  nuvem_.Responder("GET /CLIENTE/LISTAR", R"([{"cliCdCliente":1}])");
  nuvem_.Segurar();
  bool chamado = false;
  ControlesFalsos controles;
  {
    TJsonConnection conexao;
    conexao.Servico = TServidor::servicoLocal;
    conexao.Local = nuvem_.Endereco();
    conexao.Servidor = "https://remoto.invalid/";
    {
      auto ds = std::make_unique<TJsonClientDataSet>("efemero");
      CamposCliente(*ds);
      ds->JsonConnection = &conexao;
      ds->Rotina = "CLIENTE";
      ds->Funcao = "LISTAR";
      ds->RESTful = true;
      ds->OpenAsync([&](bool) { chamado = true; }, &controles);
    }
    nuvem_.Liberar();
  }  // the connection waits for its request thread
  EXPECT_FALSE(chamado);
  EXPECT_EQ(controles.eventos, std::vector<std::string>{"desabilitar"});
}

TEST_F(JsonClientDataSetTest, RemoveAsyncComRecarga) {
  ds_.ChavePrimaria = "CLI_CD_CLIENTE";
  DuasLinhas();
  nuvem_.Responder("DELETE /CLIENTE/7", R"({"RET":0})");
  nuvem_.Responder("GET /CLIENTE", R"([{"cliCdCliente":8}])");
  std::promise<bool> fim;
  ds_.RemoveAsync(true, [&](bool ok) { fim.set_value(ok); });
  auto futuro = fim.get_future();
  ASSERT_EQ(futuro.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(futuro.get());
  const auto pedidos = nuvem_.Pedidos();
  ASSERT_EQ(pedidos.size(), 2u);
  EXPECT_EQ(pedidos[0].metodo + " " + pedidos[0].alvo, "DELETE /CLIENTE/7");
  EXPECT_EQ(pedidos[1].metodo + " " + pedidos[1].alvo, "GET /CLIENTE");
  ASSERT_EQ(ds_.RecordCount(), 1);
  EXPECT_EQ(ds_.FieldByName("CLI_CD_CLIENTE").AsInteger(), 8);
}

}  // namespace
}  // namespace vorzo
