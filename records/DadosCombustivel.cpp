#include "records/DadosCombustivel.hpp"

#include <exception>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "framework/Banco.hpp"
#include "records/ClienteCloud.hpp"
#include "records/Empresa.hpp"
#include "framework/Log.hpp"
#include "framework/Mascara.hpp"
#include "framework/Texto.hpp"

namespace vorzo {

namespace {

constexpr const char* kNaoInformado = "Nao informado";
constexpr const char* kViolacaoUnica = "23505";

// Lookups of one plate that are waiting for the service, keyed by database and plate: the first
// caller asks, the others wait for its answer.
struct ConsultasEmAndamento {
  std::mutex trava;
  std::map<std::string, std::shared_future<std::string>> porChave;
};

ConsultasEmAndamento& EmAndamento() {
  static ConsultasEmAndamento consultas;
  return consultas;
}

std::string ChaveConsulta(TConexao& conexao, std::string_view placa) {
  const auto& p = conexao.Parametros();
  return p.servidor + '\x1f' + p.porta + '\x1f' + p.base + '\x1f' + conexao.Esquema() + '\x1f' + std::string(placa);
}

// A member's value as text; "Nao informado" when it is absent or null.
std::string TextoMembro(const nlohmann::ordered_json& obj, const char* nome) {
  const auto it = obj.find(nome);
  if (it == obj.end() || it->is_null()) return kNaoInformado;
  return it->is_string() ? it->get<std::string>() : it->dump();
}

// The service's answer text; empty when the request ended without a success status.
std::string PedirAoServico(std::string_view placa) {
  std::string resposta;
  RequisitarRest(
      [&](TRestRequest& req) {
        req.Method = TMetodoHttp::rmGET;
        // The plate comes from camera readings: it travels as one encoded path segment and can
        // never change the resource asked for.
        req.Resource = "PLACA_FIPE/{placa}";
        req.AdicionarSegmento("placa", std::string(placa));
      },
      [&](const TRestResponse& r) {
        if (r.Sucesso()) resposta = r.Content;
      });
  return resposta;
}

// Stores the row; a row of the same plate stored meanwhile by another writer wins.
std::string Gravar(TConexao& conexao, TFipe& fipe) {
  TFipeDao dao(conexao);
  // Inside the caller's transaction a failed INSERT would spoil everything after it.
  const bool pontoSalvo = conexao.EmTransacao();
  if (pontoSalvo) conexao.Executar("SAVEPOINT consulta_placa_fipe");
  try {
    dao.incluir(fipe);
  } catch (const ErroBanco& e) {
    if (e.SqlState() != kViolacaoUnica) throw;
    if (pontoSalvo) conexao.Executar("ROLLBACK TO SAVEPOINT consulta_placa_fipe");
    const TFipe existente = dao.consultarPorPlaca(fipe.fip_ds_placa);
    GravarLog("Dados em Cache no  banco:" + existente.fip_js_dados);
    return existente.fip_ds_combustivel;
  }
  if (pontoSalvo) conexao.Executar("RELEASE SAVEPOINT consulta_placa_fipe");
  return fipe.fip_ds_combustivel;
}

std::string BuscarNoServico(TConexao& conexao, const std::string& placa) {
  // A lookup that finished between our cache miss and now has stored the row already.
  {
    TFipeDao dao(conexao);
    const TFipe cache = dao.consultarPorPlaca(placa);
    if (cache.fip_cd_fipe != 0) {
      GravarLog("Dados em Cache no  banco:" + cache.fip_js_dados);
      return cache.fip_ds_combustivel;
    }
  }
  GravarLog("Buscar no webService Da FIPE Placa:" + placa);
  const std::string resposta = PedirAoServico(placa);
  GravarLog("Retorno Consulta webService:" + MascararSegredosJson(resposta));

  const nlohmann::ordered_json json = nlohmann::ordered_json::parse(resposta, nullptr, false);
  // Only an answer that carries the vehicle's data is cached: the plate is unique in the cache,
  // so a failed lookup stored once would answer "Nao informado" for that plate forever.
  if (!json.is_object()) return {};
  const auto obj = json.find("OBJ");
  if (obj == json.end() || !obj->is_object()) return {};

  TFipe fipe;
  fipe.fip_ds_placa = placa;
  fipe.fip_ds_combustivel = TextoMembro(*obj, "PFI_DS_COMBUSTIVEL");
  fipe.fip_ds_modelo = TextoMembro(*obj, "PFI_DS_MARCA_MODELO");
  fipe.fip_js_dados = resposta;
  return Gravar(conexao, fipe);
}

}  // namespace

std::string consultarDadosCombustivel(TConexao& conexao, std::string_view placa) {
  if (ContarCaracteres(placa) <= 6) return {};
  const std::string textoPlaca(placa);
  GravarLog("consultarDadosCombustivel Placa:" + textoPlaca);
  {
    TFipeDao dao(conexao);
    const TFipe cache = dao.consultarPorPlaca(textoPlaca);
    if (cache.fip_cd_fipe != 0) {
      GravarLog("Dados em Cache no  banco:" + cache.fip_js_dados);
      return cache.fip_ds_combustivel;
    }
  }

  auto& consultas = EmAndamento();
  const std::string chave = ChaveConsulta(conexao, textoPlaca);
  std::promise<std::string> promessa;
  {
    std::unique_lock<std::mutex> trava(consultas.trava);
    const auto it = consultas.porChave.find(chave);
    if (it != consultas.porChave.end()) {
      std::shared_future<std::string> resultado = it->second;
      trava.unlock();
      return resultado.get();
    }
    consultas.porChave.emplace(chave, promessa.get_future().share());
  }

  // Whatever happens, the waiters get an answer and the plate leaves the list.
  auto concluir = [&](auto&& definir) {
    {
      std::lock_guard<std::mutex> trava(consultas.trava);
      consultas.porChave.erase(chave);
    }
    definir();
  };
  try {
    std::string combustivel = BuscarNoServico(conexao, textoPlaca);
    concluir([&] { promessa.set_value(combustivel); });
    return combustivel;
  } catch (...) {
    concluir([&] { promessa.set_exception(std::current_exception()); });
    throw;
  }
}

}  // namespace vorzo
