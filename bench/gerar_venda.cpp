// GERAR_VENDA over SOAP from 8 terminals at once, each selling fuelings of its own on notes on a
// SAT-only point of sale (no NFC-e after the commit: the sale's SQL is all the work), served by the
// endpoint and the dispatcher in this process without the management step (so no call counter
// restarts anything mid-run). The baseline, in the same run and at the same concurrency: the very
// statements the server sent for one real sale, as PostgreSQL's statement log recorded them (the
// reads before the transaction included), over raw libpq on a new connection per sale, with the
// sale's fueling, generated keys and UUIDs put in per sale. A second line, without a goal:
// model-65 sales per second with the NFC-e issued to the fake tax authority. A second baseline: the
// model-65 sale of 30 items (the fake authority answers at once) against the fewest statements that
// write the rows the server wrote for it (read back after one such sale): one transaction of one
// statement for the staged sale, the sale, their items, payments, address and stock, the series
// lock, the NFC-e row reserved under it and the number put on the sale; after the commit one
// statement for the authority's answer. Each side's sales are counted in the tables afterwards, and
// the two must match per sale. Both ratios are rates, ours over the baseline's.
// Run through `tools/bench gerar_venda` (it starts the throwaway PostgreSQL and names its log).
#include <httplib.h>
#include <libpq-fe.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <regex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "ServicoBench.hpp"
#include "forecourt/AbastecimentoDao.hpp"
#include "framework/Banco.hpp"
#include "framework/Base64.hpp"
#include "support/EsquemaTeste.hpp"
#include "framework/Log.hpp"
#include "platform/Caminhos.hpp"
#include "sales/Tributos.hpp"
#include "sales/VendaPrazo.hpp"
#include "server/RegistroEntidades.hpp"
#include "server/ServidorWeb.hpp"
#include "server/ZelvanoVorzoServer.hpp"
#include "support/BancoTeste.hpp"
#include "support/EstacaoTeste.hpp"
#include "support/SefazFalsa.hpp"
#include "support/ServidorTeste.hpp"

namespace {
namespace fs = std::filesystem;
namespace estacao = vorzo::teste::estacao;
using namespace vorzo;
using Relogio = std::chrono::steady_clock;

constexpr int kClientes = 8;
constexpr int kVendasPorCliente = 30;
// The two sides take turns (each first in turn), so that a change in the machine's load weighs on
// both alike; each side's rate is over all its rounds.
constexpr int kRodadas = 3;
// Model-65 sales per client, each with its NFC-e sent to the fake authority.
constexpr int kVendasNfcePorCliente = 6;
// Fuelings are numbered from here and generated keys of sequence k from kBaseChaves + k *
// kFaixaChaves on, so that each stands out in the statement texts.
constexpr int32_t kPrimeiroAbastecimento = 3000000;
constexpr int64_t kBaseChaves = 6000000;
constexpr int64_t kFaixaChaves = 100000;
const char* const kClienteNotas = "11.444.777/0001-61";

TParametrosConexao g_admin;    // the throwaway server's own database
TParametrosConexao g_estacao;  // the station's database
std::string g_token;
int g_porta = 0;

std::string Env(const char* nome, const char* padrao) {
  const char* v = std::getenv(nome);
  return v && *v ? v : padrao;
}

// ---- The station ----------------------------------------------------------------------------

// All alike, so that the recorded sale's fueling columns, written back over another fueling by the
// baseline, change none of the amounts the fueling table keeps from change.
std::vector<int32_t> NovosAbastecimentos(TConexao& c, int quantos) {
  TAbastecimentoDao dao(c);
  std::vector<int32_t> ids;
  for (int i = 0; i < quantos; ++i) {
    TAbastecimento a = estacao::NovoAbastecimento(10, 6.0);
    a.abt_cd_funcionario = "0001";
    if (!dao.incluir(a)) throw std::runtime_error("fueling not stored");
    ids.push_back(a.abt_cd_abastecimento);
  }
  return ids;
}

std::string PacoteVenda(int32_t abastecimento) {
  return "{\"ABT_CD_ABASTECIMENTO\":" + std::to_string(abastecimento) + ",\"TP_VENDA\":\"N\",\"CNPJ\":\"" +
         kClienteNotas + "\",\"PLACA\":\"ABC1D23\",\"KM\":\"12345\"}";
}

bool RespostaOk(const std::string& corpo) {
  return corpo.find("{\"RET\":0}") != std::string::npos || corpo.find("{&quot;RET&quot;:0}") != std::string::npos;
}

// One GERAR_VENDA per fueling over one keep-alive connection, as a terminal sends them.
void VenderPeloServidor(const std::vector<int32_t>& abastecimentos) {
  httplib::Client cliente("127.0.0.1", g_porta);
  cliente.set_keep_alive(true);
  cliente.set_tcp_nodelay(true);
  cliente.set_read_timeout(120, 0);
  for (int32_t id : abastecimentos) {
    auto r = cliente.Post("/soap/IZelvanoVorzoServer",
                          vorzo::bench::EnvelopeWebchamada("GERAR_VENDA", PacoteVenda(id), g_token),
                          "text/xml; charset=utf-8");
    if (!r || r->status != 200 || !RespostaOk(r->body)) {
      throw std::runtime_error("GERAR_VENDA of fueling " + std::to_string(id) + ": " +
                               (r ? r->body.substr(0, 400) : std::string("no answer")));
    }
  }
}

// ---- The statements of one sale, from PostgreSQL's statement log ----------------------------

struct Comando {
  std::string sql;
  bool comParametros = false;
  std::vector<std::optional<std::string>> parametros;
  // The sequence a key query (or an INSERT that draws its own key) draws from (lower case, no
  // schema), and the key it drew in the recorded sale.
  std::string sequencia;
  std::string chaveGravada;
};

struct Registro {
  std::string pid, nivel, texto;
};

std::vector<Registro> LerRegistros(const fs::path& arquivo, std::uintmax_t desde) {
  std::ifstream in(arquivo, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read the PostgreSQL log " + arquivo.string());
  in.seekg(static_cast<std::streamoff>(desde));
  // The stderr log's prefix (log_line_prefix '%m [%p] '); later lines of a message start with a tab.
  // A message may hold carriage returns (texts stored with CRLF lines), which "." would not take.
  static const std::regex inicio(R"(^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}(?:\.\d+)? \S+ \[(\d+)\] ([A-Z]+):  ([\s\S]*)$)");
  std::vector<Registro> registros;
  std::string linha;
  while (std::getline(in, linha)) {
    std::smatch m;
    if (std::regex_match(linha, m, inicio)) {
      registros.push_back({m[1], m[2], m[3]});
    } else if (!registros.empty()) {
      registros.back().texto += "\n" + (linha.starts_with("\t") ? linha.substr(1) : linha);
    }
  }
  return registros;
}

// "$1 = 'a''b', $2 = NULL" -> {"a'b", null}.
std::vector<std::optional<std::string>> LerParametros(const std::string& texto) {
  std::vector<std::optional<std::string>> valores;
  size_t i = 0;
  while (i < texto.size()) {
    const size_t igual = texto.find(" = ", i);
    if (texto[i] != '$' || igual == std::string::npos) throw std::runtime_error("parameters not understood: " + texto);
    i = igual + 3;
    if (texto.compare(i, 4, "NULL") == 0) {
      valores.push_back(std::nullopt);
      i += 4;
    } else if (texto[i] == '\'') {
      std::string v;
      for (++i; i < texto.size(); ++i) {
        if (texto[i] == '\'') {
          if (i + 1 < texto.size() && texto[i + 1] == '\'') {
            v += '\'';
            ++i;
          } else {
            break;
          }
        } else {
          v += texto[i];
        }
      }
      ++i;
      valores.push_back(std::move(v));
    } else {
      throw std::runtime_error("parameters not understood: " + texto);
    }
    if (texto.compare(i, 2, ", ") == 0) i += 2;
  }
  return valores;
}

// The sequence of a statement that only draws its next value (the data layer's key query), or empty.
std::string SequenciaDoNextval(const std::string& sql) {
  static const std::regex nextval(R"(^\s*select\s+nextval\s*\(\s*'([^']+)'\s*\)\s*;?\s*$)", std::regex::icase);
  std::smatch m;
  if (!std::regex_match(sql, m, nextval)) return {};
  std::string nome = m[1];
  if (const size_t ponto = nome.rfind('.'); ponto != std::string::npos) nome = nome.substr(ponto + 1);
  nome.erase(std::remove(nome.begin(), nome.end(), '"'), nome.end());
  std::transform(nome.begin(), nome.end(), nome.begin(), [](unsigned char ch) { return std::tolower(ch); });
  return nome;
}

// The sequence of an INSERT that draws its key itself and hands it back (one nextval and a
// RETURNING of one column), or empty.
std::string SequenciaDoInsert(const std::string& sql) {
  static const std::regex insert(R"(^\s*insert\s[\s\S]*\breturning\s+\w+\s*;?\s*$)", std::regex::icase);
  static const std::regex nextval(R"(nextval\s*\(\s*'([^']+)'\s*\))", std::regex::icase);
  if (!std::regex_match(sql, insert)) return {};
  auto it = std::sregex_iterator(sql.begin(), sql.end(), nextval);
  if (it == std::sregex_iterator() || std::next(it) != std::sregex_iterator()) return {};
  std::string nome = (*it)[1];
  if (const size_t ponto = nome.rfind('.'); ponto != std::string::npos) nome = nome.substr(ponto + 1);
  nome.erase(std::remove(nome.begin(), nome.end(), '"'), nome.end());
  std::transform(nome.begin(), nome.end(), nome.begin(), [](unsigned char ch) { return std::tolower(ch); });
  return nome;
}

struct Captura {
  std::vector<Comando> comandos;
  int leiturasAntesDaTransacao = 0;
  int32_t abastecimento = 0;
};

// Every number token of the text that stands alone (digits between neither digits nor letters): a
// key is written so, while the digits that open a UUID written without dashes are not a number.
std::vector<std::string> Numeros(const std::string& t) {
  std::vector<std::string> n;
  auto alfanumerico = [&](size_t k) { return std::isalnum(static_cast<unsigned char>(t[k])) != 0; };
  for (size_t i = 0; i < t.size();) {
    if (!std::isdigit(static_cast<unsigned char>(t[i]))) {
      ++i;
      continue;
    }
    size_t j = i;
    while (j < t.size() && std::isdigit(static_cast<unsigned char>(t[j]))) ++j;
    if ((i == 0 || !alfanumerico(i - 1)) && (j == t.size() || !alfanumerico(j))) n.push_back(t.substr(i, j - i));
    i = j;
  }
  return n;
}

// The statements of the log records of one sale. Every key of the sale that a later statement
// names must come from a key query among them, whose value the baseline takes in its place;
// anything else could not be replayed honestly, and is refused.
Captura Interpretar(const std::vector<Registro>& registros, const std::map<std::string, int64_t>& bases,
                    int32_t abastecimento) {
  Captura c;
  c.abastecimento = abastecimento;
  std::set<std::string> pids;
  for (size_t i = 0; i < registros.size(); ++i) {
    const Registro& r = registros[i];
    if (r.nivel == "ERROR" || r.nivel == "FATAL") throw std::runtime_error("the recorded sale failed: " + r.texto);
    if (r.nivel != "LOG") continue;
    Comando cmd;
    if (r.texto.starts_with("statement: ")) {
      cmd.sql = r.texto.substr(11);
    } else if (r.texto.starts_with("execute ")) {
      const size_t dois = r.texto.find(": ");
      if (dois == std::string::npos) continue;
      cmd.sql = r.texto.substr(dois + 2);
      cmd.comParametros = true;
      if (i + 1 < registros.size() && registros[i + 1].pid == r.pid && registros[i + 1].nivel == "DETAIL" &&
          registros[i + 1].texto.starts_with("parameters: ")) {
        cmd.parametros = LerParametros(registros[i + 1].texto.substr(12));
      }
    } else {
      continue;
    }
    pids.insert(r.pid);
    c.comandos.push_back(std::move(cmd));
  }
  if (c.comandos.empty()) throw std::runtime_error("the PostgreSQL log shows no statement of the recorded sale");
  if (pids.size() != 1) {
    throw std::runtime_error("the recorded sale ran on " + std::to_string(pids.size()) + " connections; one expected");
  }
  std::map<std::string, int64_t> tiradas;
  std::set<std::string> geradas;
  bool emTransacao = false;
  for (Comando& cmd : c.comandos) {
    std::string inicio = cmd.sql.substr(0, 16);
    std::transform(inicio.begin(), inicio.end(), inicio.begin(), [](unsigned char ch) { return std::toupper(ch); });
    if (inicio.starts_with("BEGIN") || inicio.starts_with("START TRANSACTION")) emTransacao = true;
    if (!emTransacao && inicio.starts_with("SELECT")) ++c.leiturasAntesDaTransacao;
    cmd.sequencia = SequenciaDoNextval(cmd.sql);
    if (cmd.sequencia.empty()) cmd.sequencia = SequenciaDoInsert(cmd.sql);
    if (cmd.sequencia.empty()) continue;
    auto base = bases.find(cmd.sequencia);
    if (base == bases.end()) throw std::runtime_error("unknown sequence in: " + cmd.sql);
    cmd.chaveGravada = std::to_string(base->second + ++tiradas[cmd.sequencia]);
    geradas.insert(cmd.chaveGravada);
  }
  const int64_t fimFaixas = kBaseChaves + static_cast<int64_t>(bases.size() + 1) * kFaixaChaves;
  for (const Comando& cmd : c.comandos) {
    std::vector<std::string> numeros = Numeros(cmd.sql);
    for (const auto& p : cmd.parametros) {
      if (!p) continue;
      for (std::string& n : Numeros(*p)) numeros.push_back(std::move(n));
    }
    for (const std::string& n : numeros) {
      if (n.size() < 7 || n.size() > 8) continue;
      const int64_t v = std::stoll(n);
      if (v > kBaseChaves && v < fimFaixas && !geradas.count(n)) {
        throw std::runtime_error("key " + n + " was not drawn by a key query of the sale: " + cmd.sql.substr(0, 300));
      }
    }
  }
  return c;
}

// ---- The baseline: the recorded statements over raw libpq -------------------------------------

std::string NovoUuid(std::mt19937_64& aleatorio) {
  static const char* hex = "0123456789abcdef";
  std::string u;
  for (int i = 0; i < 32; ++i) {
    if (i == 8 || i == 12 || i == 16 || i == 20) u += '-';
    u += hex[aleatorio() % 16];
  }
  return u;
}

// The text with each mapped number token (not touching other digits) and each UUID replaced;
// a UUID not seen before in this sale gets a fresh one.
std::string Substituir(const std::string& t, const std::map<std::string, std::string>& numeros,
                       std::map<std::string, std::string>& uuids, std::mt19937_64& aleatorio) {
  static const std::regex uuid("[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}");
  std::string semUuid;
  auto ultimo = t.cbegin();
  for (auto it = std::sregex_iterator(t.begin(), t.end(), uuid); it != std::sregex_iterator(); ++it) {
    semUuid.append(ultimo, t.cbegin() + it->position());
    auto [pos, novo] = uuids.try_emplace(it->str());
    if (novo) pos->second = NovoUuid(aleatorio);
    semUuid += pos->second;
    ultimo = t.cbegin() + it->position() + it->length();
  }
  semUuid.append(ultimo, t.cend());

  std::string saida;
  saida.reserve(semUuid.size());
  for (size_t i = 0; i < semUuid.size();) {
    if (!std::isdigit(static_cast<unsigned char>(semUuid[i]))) {
      saida += semUuid[i++];
      continue;
    }
    size_t j = i;
    while (j < semUuid.size() && std::isdigit(static_cast<unsigned char>(semUuid[j]))) ++j;
    const std::string n = semUuid.substr(i, j - i);
    auto m = numeros.find(n);
    saida += m == numeros.end() ? n : m->second;
    i = j;
  }
  return saida;
}

// The data layer's session settings go in its startup packet, so the statement log does not
// hold them: the replay's connection carries the same ones.
PGconn* ConectarCru() {
  const char* chaves[] = {"host", "port", "user", "dbname", "client_encoding", "connect_timeout", "options", nullptr};
  const char* valores[] = {g_estacao.servidor.c_str(), g_estacao.porta.c_str(), g_estacao.usuario.c_str(),
                           g_estacao.base.c_str(), "UTF8", "10",
                           "-c DateStyle=ISO,\\ DMY -c standard_conforming_strings=on -c extra_float_digits=1",
                           nullptr};
  PGconn* c = PQconnectdbParams(chaves, valores, 0);
  if (PQstatus(c) != CONNECTION_OK) {
    const std::string erro = PQerrorMessage(c);
    PQfinish(c);
    throw std::runtime_error(erro);
  }
  return c;
}

std::atomic<long> g_comandosCru{0};

void VenderCru(const Captura& captura, const std::vector<int32_t>& abastecimentos) {
  std::mt19937_64 aleatorio(std::random_device{}());
  for (int32_t id : abastecimentos) {
    std::map<std::string, std::string> numeros{{std::to_string(captura.abastecimento), std::to_string(id)}};
    std::map<std::string, std::string> uuids;
    PGconn* c = ConectarCru();
    try {
      for (const Comando& cmd : captura.comandos) {
        const std::string sql = Substituir(cmd.sql, numeros, uuids, aleatorio);
        PGresult* r = nullptr;
        if (cmd.comParametros) {
          std::vector<std::string> textos;
          std::vector<const char*> valores;
          textos.reserve(cmd.parametros.size());
          for (const auto& p : cmd.parametros) textos.push_back(p ? Substituir(*p, numeros, uuids, aleatorio) : "");
          for (size_t k = 0; k < cmd.parametros.size(); ++k) {
            valores.push_back(cmd.parametros[k] ? textos[k].c_str() : nullptr);
          }
          r = PQexecParams(c, sql.c_str(), static_cast<int>(valores.size()), nullptr, valores.data(), nullptr,
                           nullptr, 0);
        } else {
          r = PQexec(c, sql.c_str());
        }
        const ExecStatusType s = PQresultStatus(r);
        if (s != PGRES_COMMAND_OK && s != PGRES_TUPLES_OK) {
          const std::string erro = PQerrorMessage(c);
          PQclear(r);
          throw std::runtime_error("raw sale of fueling " + std::to_string(id) + ": " + erro + " in: " +
                                   sql.substr(0, 300));
        }
        if (!cmd.sequencia.empty()) {
          if (PQntuples(r) != 1) {
            PQclear(r);
            throw std::runtime_error("the key query gave no row: " + sql);
          }
          numeros[cmd.chaveGravada] = PQgetvalue(r, 0, 0);
        }
        PQclear(r);
        g_comandosCru.fetch_add(1, std::memory_order_relaxed);
      }
    } catch (...) {
      PQfinish(c);
      throw;
    }
    PQfinish(c);
  }
}

// ---- Rounds ---------------------------------------------------------------------------------

// Sales per second of one round: every client at once, each on its own fuelings.
template <class Vender>
double Rodada(const std::vector<std::vector<int32_t>>& porCliente, Vender vender) {
  std::vector<std::thread> threads;
  std::mutex m;
  std::string erro;
  size_t vendas = 0;
  const auto inicio = Relogio::now();
  for (const auto& lista : porCliente) {
    vendas += lista.size();
    threads.emplace_back([&, lista] {
      try {
        vender(lista);
      } catch (const std::exception& e) {
        std::lock_guard l(m);
        if (erro.empty()) erro = e.what();
      }
    });
  }
  for (auto& t : threads) t.join();
  const double segundos = std::chrono::duration<double>(Relogio::now() - inicio).count();
  if (!erro.empty()) throw std::runtime_error(erro);
  return static_cast<double>(vendas) / segundos;
}

std::vector<std::vector<int32_t>> Repartir(const std::vector<int32_t>& ids, size_t& proximo, int porCliente) {
  std::vector<std::vector<int32_t>> r(kClientes);
  for (auto& lista : r) {
    for (int i = 0; i < porCliente; ++i) lista.push_back(ids.at(proximo++));
  }
  return r;
}

std::string Campo(TConexao& c, const std::string& sql) {
  const TResultado r = c.Executar(sql);
  return r.Linhas() == 0 || r.Nulo(0, 0) ? "" : std::string(r.Texto(0, 0));
}

fs::path LogPostgres(TConexao& admin) {
  if (const std::string env = Env("VORZO_BENCH_PGLOG", ""); !env.empty()) return env;
  // tools/lib-postgres.sh logs beside the cluster's data folder.
  return fs::path(Campo(admin, "SHOW data_directory")).parent_path() / "server.log";
}

// Products 100 to 129, each a copy of the station's water with a code and a stock of its own, for
// the model-65 sales of many items.
constexpr int kItensVendaGrande = 30;
constexpr int32_t kPrimeiroProdutoCopia = 100;

void ProdutosCopia(TConexao& c) {
  c.Executar("INSERT INTO produtos SELECT (jsonb_populate_record(p, jsonb_build_object('idq', " +
             std::to_string(kPrimeiroProdutoCopia - 1) + " + g, 'codpro', lpad((" +
             std::to_string(kPrimeiroProdutoCopia - 1) + " + g)::text, 5, '0')))).* FROM produtos p, "
             "generate_series(1, " + std::to_string(kItensVendaGrande) + ") g WHERE p.idq = " +
             std::to_string(estacao::kAgua));
  c.Executar("INSERT INTO saldo_estoque SELECT idq, 1, 1000, 0 FROM produtos WHERE idq >= " +
             std::to_string(kPrimeiroProdutoCopia));
}

// A model-65 GERAR_VENDA_COMPLETA of `itens` products (1.00 each of the copies), paid in cash.
void VenderCompleta(int itens) {
  std::string produtos;
  for (int i = 0; i < itens; ++i) {
    produtos += std::string(i ? "," : "") + "{\"CODIGO\":" + std::to_string(kPrimeiroProdutoCopia + i) +
                ",\"QUANTIDADE\":1,\"VALOR_UNITARIO\":3.5}";
  }
  char total[32];
  std::snprintf(total, sizeof total, "%.2f", 3.5 * itens);
  const std::string pacote = std::string("{\"CPF_FUNCIONARIO\":\"52998224725\",\"IMPRIMIR\":false,\"ABASTECIMENTOS\":[],\"PRODUTOS\":[") +
                             produtos + "],\"PAGAMENTOS\":[{\"TIPO\":\"DINHEIRO\",\"VALOR\":" + total + "}]}";
  httplib::Client cliente("127.0.0.1", g_porta);
  cliente.set_read_timeout(120, 0);
  auto r = cliente.Post("/soap/IZelvanoVorzoServer",
                        vorzo::bench::EnvelopeWebchamada("GERAR_VENDA_COMPLETA", pacote, g_token),
                        "text/xml; charset=utf-8");
  if (!r || r->status != 200 || r->body.find("id_venda") == std::string::npos) {
    const size_t corte = r && r->body.size() > 400 ? r->body.size() - 400 : 0;
    throw std::runtime_error("GERAR_VENDA_COMPLETA of " + std::to_string(itens) + " items: " +
                             (r ? r->body.substr(corte) : std::string("no answer")));
  }
}

// The statements PostgreSQL received on the station's database while `chamada` ran, on every
// connection opened meanwhile (the connections open before it are not logged).
template <class F>
std::vector<Comando> ComandosDaChamada(TConexao& admin, const fs::path& logPg, F chamada) {
  admin.Executar("ALTER DATABASE " + g_estacao.base + " SET log_statement = 'all'");
  const std::uintmax_t antes = fs::file_size(logPg);
  try {
    chamada();
  } catch (...) {
    admin.Executar("ALTER DATABASE " + g_estacao.base + " RESET log_statement");
    throw;
  }
  admin.Executar("ALTER DATABASE " + g_estacao.base + " RESET log_statement");
  std::vector<Comando> comandos;
  for (const Registro& r : LerRegistros(logPg, antes)) {
    if (r.nivel != "LOG") continue;
    Comando cmd;
    if (r.texto.starts_with("statement: ")) {
      cmd.sql = r.texto.substr(11);
    } else if (r.texto.starts_with("execute ") && r.texto.find(": ") != std::string::npos) {
      cmd.sql = r.texto.substr(r.texto.find(": ") + 2);
      cmd.comParametros = true;
    } else {
      continue;
    }
    comandos.push_back(std::move(cmd));
  }
  // The ALTER DATABASE statements of the admin connection are not on the station's database.
  return comandos;
}

// ---- The fewest statements of the model-65 sale of 30 items ---------------------------------

// The rows one sale through the server wrote, as JSON, read back after it: the baseline writes
// the same rows with keys of its own. The staged sale (venda_mobile with its items and payment),
// the sale (pedido) with its items (their tax columns as the write-back left them), payment and
// address, the NFC-e row first as it is reserved, then as the authority's answer leaves it.
struct VendaGravada {
  std::string pedido;  // its key
  std::string vendaMobile, itensMobile, transacoes;
  std::string venda, itens, pagamentos, enderecos;
  std::string nfceReservada, nfceAutorizada;
  std::string urlQrcode;
  std::string estoque;  // the stock that the sale's items move
};

VendaGravada LerVendaGravada(TConexao& c) {
  VendaGravada v;
  v.pedido = Campo(c, "SELECT pedido FROM itemped GROUP BY pedido HAVING count(*) = " +
                          std::to_string(kItensVendaGrande) + " ORDER BY pedido::bigint DESC LIMIT 1");
  if (v.pedido.empty()) throw std::runtime_error("no sale of " + std::to_string(kItensVendaGrande) + " items");
  const std::string p = c.Literal(v.pedido);
  const std::string vm =
      Campo(c, "SELECT vmo_cd_venda_mobile FROM venda_mobile WHERE vmo_cd_venda_referencia::text = " + p);
  v.vendaMobile = Campo(c, "SELECT row_to_json(t) FROM venda_mobile t WHERE vmo_cd_venda_mobile = " + vm);
  v.itensMobile = Campo(c, "SELECT json_agg(t ORDER BY vmi_cd_venda_mobile_item) FROM venda_mobile_item t "
                           "WHERE vmi_cd_venda_mobile = " + vm);
  v.transacoes = Campo(c, "SELECT json_agg(t ORDER BY vmc_cd_venda_mobile_transacao) FROM venda_mobile_transacao t "
                          "WHERE vmc_cd_venda_mobile = " + vm);
  // The QR code's address reaches the sale only after the commit, with the authority's answer.
  v.venda = Campo(c, "SELECT row_to_json(t)::jsonb - 'ven_tx_url_qrcode' - 'cupom' FROM pedido t WHERE codi = " + p);
  v.urlQrcode = Campo(c, "SELECT ven_tx_url_qrcode FROM pedido WHERE codi = " + p);
  v.itens = Campo(c, "SELECT json_agg(t ORDER BY controle) FROM itemped t WHERE pedido = " + p);
  v.pagamentos = Campo(c, "SELECT json_agg(t ORDER BY id) FROM formaspagrecebida t WHERE pedido = " + p);
  v.enderecos = Campo(c, "SELECT json_agg(t) FROM pedido_endereco t WHERE pee_ds_pedido = " + p);
  v.nfceAutorizada = Campo(c, "SELECT row_to_json(t) FROM nfce t WHERE nfc_cd_pedido = " + p);
  // Reserved under the series lock as the server reserves it: nothing sent yet.
  v.nfceReservada = Campo(c, "SELECT (row_to_json(t)::jsonb || jsonb_build_object('nfc_fl_status', 'N', "
                             "'nfc_ds_chave', 'NÃO ENVIADA', 'nfc_ds_protocolo', 'NÃO ENVIADA', "
                             "'nfc_tx_motivo', 'NÃO ENVIADA', 'nfc_ds_xml', 'NÃO ENVIADA', 'nfc_tx_url_consulta', "
                             "NULL, 'nfc_tx_url_qrcode', NULL, 'nfc_cd_tentativas_envio', 0))::text "
                             "FROM nfce t WHERE nfc_cd_pedido = " + p);
  v.estoque = Campo(c, "SELECT json_agg(json_build_object('produto', vmi_cd_produto, 'quantidade', vmi_vl_quantidade)) "
                       "FROM venda_mobile_item WHERE vmi_cd_venda_mobile = " + vm);
  const std::string estoquePdv = Campo(c, "SELECT pdv_cd_estoque FROM pdv WHERE codpdv = '005'");
  v.estoque = Campo(c, "SELECT json_build_object('estoque', " + (estoquePdv.empty() ? std::string("1") : estoquePdv) +
                           ", 'itens', " + c.Literal(v.estoque) + "::json)");
  for (const std::string* campo : {&v.vendaMobile, &v.itensMobile, &v.transacoes, &v.venda, &v.itens, &v.pagamentos,
                                   &v.enderecos, &v.nfceAutorizada, &v.nfceReservada}) {
    if (campo->empty()) throw std::runtime_error("the recorded sale of 30 items lacks one of its rows");
  }
  return v;
}

// The whole sale in one statement: every key drawn once (the CTE is read by all), each table's rows
// in one INSERT of the recorded rows with the new keys, the stock in one UPDATE per table. Every
// sale moves the same products: their rows are locked in one order (as the server moves them, item
// after item), or two sales could each wait for the other.
const char* const kVendaNumComando = R"SQL(
WITH k AS MATERIALIZED (
  SELECT nextval('pedido_codi_seq')::text AS codi, nextval('venda_mobile_vmo_cd_venda_mobile_seq') AS vm),
vm AS (INSERT INTO venda_mobile SELECT r.* FROM k,
  jsonb_populate_record(NULL::venda_mobile, $1::jsonb || jsonb_build_object('vmo_cd_venda_mobile', k.vm,
    'vmo_cd_venda_referencia', k.codi::bigint)) r),
vmi AS (INSERT INTO venda_mobile_item SELECT r.* FROM k, jsonb_array_elements($2::jsonb) e,
  jsonb_populate_record(NULL::venda_mobile_item, e || jsonb_build_object('vmi_cd_venda_mobile_item',
    nextval('venda_mobile_item_vmi_cd_venda_mobile_item_seq'), 'vmi_cd_venda_mobile', k.vm)) r),
vmc AS (INSERT INTO venda_mobile_transacao SELECT r.* FROM k, jsonb_array_elements($3::jsonb) e,
  jsonb_populate_record(NULL::venda_mobile_transacao, e || jsonb_build_object('vmc_cd_venda_mobile_transacao',
    nextval('venda_mobile_transacao_vmc_cd_venda_mobile_transacao_seq'), 'vmc_cd_venda_mobile', k.vm)) r),
p AS (INSERT INTO pedido SELECT r.* FROM k,
  jsonb_populate_record(NULL::pedido, $4::jsonb || jsonb_build_object('codi', k.codi)) r),
it AS (INSERT INTO itemped SELECT r.* FROM k, jsonb_array_elements($5::jsonb) e,
  jsonb_populate_record(NULL::itemped, e || jsonb_build_object('vei_cd_itemped', nextval('itemped_seq'),
    'pedido', k.codi)) r),
fp AS (INSERT INTO formaspagrecebida SELECT r.* FROM k, jsonb_array_elements($6::jsonb) e,
  jsonb_populate_record(NULL::formaspagrecebida, e || jsonb_build_object('id', nextval('formaspagrecebida_id_seq'),
    'pedido', k.codi)) r),
pe AS (INSERT INTO pedido_endereco SELECT r.* FROM k, jsonb_array_elements($7::jsonb) e,
  jsonb_populate_record(NULL::pedido_endereco, e || jsonb_build_object('pee_ds_pedido', k.codi)) r),
mov AS (SELECT (e->>'produto')::int AS produto, (e->>'quantidade')::numeric AS quantidade
        FROM jsonb_array_elements($8::jsonb->'itens') e),
est AS (UPDATE produtos pr SET qtdeat = COALESCE(pr.qtdeat, 0) - mov.quantidade FROM mov,
          (SELECT idq FROM produtos WHERE idq IN (SELECT produto FROM mov) ORDER BY idq FOR UPDATE) l
        WHERE pr.idq = mov.produto AND l.idq = pr.idq),
sal AS (UPDATE saldo_estoque s SET sle_vl_estoque = COALESCE(s.sle_vl_estoque, 0) - mov.quantidade FROM mov,
          (SELECT sle_cd_produto FROM saldo_estoque WHERE sle_cd_produto IN (SELECT produto FROM mov)
             AND sle_cd_estoque = ($8::jsonb->>'estoque')::int ORDER BY sle_cd_produto FOR UPDATE) l
        WHERE s.sle_cd_produto = mov.produto AND s.sle_cd_estoque = ($8::jsonb->>'estoque')::int
          AND l.sle_cd_produto = s.sle_cd_produto)
SELECT codi FROM k
)SQL";

// The series' next number read once the lock is held (a statement of its own, so that its snapshot
// sees the last note the lock's previous holder committed), the row reserved with it and the number
// put on the sale, as one statement.
const char* const kReservaNfce = R"SQL(
WITH m AS (SELECT COALESCE(MAX(nfc_cd_nota), 0) + 1 AS nota FROM nfce WHERE nfc_cd_serie = ($1::jsonb->>'nfc_cd_serie')::int),
n AS (INSERT INTO nfce SELECT r.* FROM m,
  jsonb_populate_record(NULL::nfce, $1::jsonb || jsonb_build_object('nfc_cd_nfce', nextval('nfce_nfc_cd_nfce_seq'),
    'nfc_cd_pedido', $2::text, 'nfc_cd_nota', m.nota)) r RETURNING nfc_cd_nfce, nfc_cd_nota),
u AS (UPDATE pedido SET cupom = n.nfc_cd_nota::text FROM n WHERE codi = $2::text)
SELECT nfc_cd_nfce FROM n
)SQL";

// After the commit, the authority's answer: the NFC-e row and the sale's QR code address together.
const char* const kAutorizacaoNfce = R"SQL(
WITH n AS (UPDATE nfce t SET nfc_fl_status = r.nfc_fl_status, nfc_ds_chave = r.nfc_ds_chave,
    nfc_ds_protocolo = r.nfc_ds_protocolo, nfc_tx_motivo = r.nfc_tx_motivo, nfc_ds_xml = r.nfc_ds_xml,
    nfc_tx_url_consulta = r.nfc_tx_url_consulta, nfc_tx_url_qrcode = r.nfc_tx_url_qrcode,
    nfc_cd_tentativas_envio = r.nfc_cd_tentativas_envio
  FROM jsonb_populate_record(NULL::nfce, $1::jsonb) r WHERE t.nfc_cd_nfce = $2::bigint)
UPDATE pedido SET ven_tx_url_qrcode = $3 WHERE codi = $4::text
)SQL";

// The series lock exactly as the server takes it (bounded wait included).
std::string g_travaSerie;

std::atomic<long> g_comandosMinimos{0};

std::string ExecutarCru(PGconn* c, const std::string& sql, const std::vector<const char*>& valores = {}) {
  PGresult* r = PQexecParams(c, sql.c_str(), static_cast<int>(valores.size()), nullptr, valores.data(), nullptr,
                             nullptr, 0);
  const ExecStatusType s = PQresultStatus(r);
  if (s != PGRES_COMMAND_OK && s != PGRES_TUPLES_OK) {
    const std::string erro = PQerrorMessage(c);
    PQclear(r);
    throw std::runtime_error("fewest statements: " + erro + " in: " + sql.substr(0, 200));
  }
  std::string valor = PQntuples(r) > 0 && PQnfields(r) > 0 ? PQgetvalue(r, 0, 0) : "";
  PQclear(r);
  g_comandosMinimos.fetch_add(1, std::memory_order_relaxed);
  return valor;
}

void VenderMinimo(const VendaGravada& v, int vendas) {
  for (int i = 0; i < vendas; ++i) {
    PGconn* c = ConectarCru();
    try {
      ExecutarCru(c, "BEGIN");
      const std::string codi = ExecutarCru(
          c, kVendaNumComando,
          {v.vendaMobile.c_str(), v.itensMobile.c_str(), v.transacoes.c_str(), v.venda.c_str(), v.itens.c_str(),
           v.pagamentos.c_str(), v.enderecos.c_str(), v.estoque.c_str()});
      ExecutarCru(c, g_travaSerie);
      const std::string nfce = ExecutarCru(c, kReservaNfce, {v.nfceReservada.c_str(), codi.c_str()});
      ExecutarCru(c, "COMMIT");
      ExecutarCru(c, kAutorizacaoNfce, {v.nfceAutorizada.c_str(), nfce.c_str(), v.urlQrcode.c_str(), codi.c_str()});
    } catch (...) {
      PQfinish(c);
      throw;
    }
    PQfinish(c);
  }
}

// What the sales of one side wrote, summed over every sale: a baseline that wrote less (a row, a
// column, the stock) shows here against the server's side.
struct Escritas {
  std::vector<std::pair<std::string, std::string>> valores;
};

Escritas ContarEscritas(TConexao& c) {
  static const std::vector<std::pair<std::string, std::string>> consultas = {
      {"sales", "SELECT count(*) FROM pedido WHERE ven_ds_modelo = '65'"},
      {"items", "SELECT count(*) FROM itemped i JOIN pedido p ON p.codi = i.pedido WHERE p.ven_ds_modelo = '65'"},
      {"item totals", "SELECT COALESCE(sum(i.valitem), 0) FROM itemped i JOIN pedido p ON p.codi = i.pedido "
                      "WHERE p.ven_ds_modelo = '65'"},
      {"item ICMS", "SELECT COALESCE(sum(i.vei_vl_icms), 0) FROM itemped i JOIN pedido p ON p.codi = i.pedido "
                    "WHERE p.ven_ds_modelo = '65'"},
      {"item CFOPs set", "SELECT count(*) FROM itemped i JOIN pedido p ON p.codi = i.pedido "
                         "WHERE p.ven_ds_modelo = '65' AND i.vei_ds_cfop = '5102'"},
      {"payments", "SELECT count(*) FROM formaspagrecebida f JOIN pedido p ON p.codi = f.pedido "
                   "WHERE p.ven_ds_modelo = '65'"},
      {"addresses", "SELECT count(*) FROM pedido_endereco e JOIN pedido p ON p.codi = e.pee_ds_pedido "
                    "WHERE p.ven_ds_modelo = '65'"},
      {"staged sales closed", "SELECT count(*) FROM venda_mobile WHERE vmo_fl_situacao = 'C'"},
      {"staged items", "SELECT count(*) FROM venda_mobile_item"},
      {"staged payments", "SELECT count(*) FROM venda_mobile_transacao"},
      {"stock moved", "SELECT -COALESCE(sum(qtdeat), 0) FROM produtos WHERE idq >= " +
                          std::to_string(kPrimeiroProdutoCopia)},
      {"balance moved", "SELECT -COALESCE(sum(sle_vl_estoque), 0) FROM saldo_estoque WHERE sle_cd_produto >= " +
                            std::to_string(kPrimeiroProdutoCopia)},
      {"NFC-e authorised", "SELECT count(*) FROM nfce WHERE nfc_fl_status = 'A'"},
      {"NFC-e numbers", "SELECT count(DISTINCT (nfc_cd_serie, nfc_cd_nota)) FROM nfce"},
      {"sales numbered", "SELECT count(*) FROM pedido p JOIN nfce n ON n.nfc_cd_pedido = p.codi "
                         "WHERE p.cupom = n.nfc_cd_nota::text AND p.ven_tx_url_qrcode IS NOT NULL"},
  };
  Escritas e;
  for (const auto& [nome, sql] : consultas) e.valores.emplace_back(nome, Campo(c, sql));
  return e;
}

// Per sale: what one side's sales added to each count.
std::vector<std::pair<std::string, double>> PorVenda(const Escritas& antes, const Escritas& depois, int vendas) {
  std::vector<std::pair<std::string, double>> r;
  for (size_t i = 0; i < antes.valores.size(); ++i) {
    r.emplace_back(antes.valores[i].first,
                   (std::stod(depois.valores[i].second) - std::stod(antes.valores[i].second)) / vendas);
  }
  return r;
}

std::string Meta(size_t comandos, size_t meta) {
  return std::to_string(comandos) + " (goal at most " + std::to_string(meta) + (comandos > meta ? ", missed)" : ")");
}

}  // namespace

int main() {
  if (Env("VORZO_TEST_PGPORT", "").empty()) {
    std::fprintf(stderr, "gerar_venda: needs the throwaway PostgreSQL (run it as `tools/bench gerar_venda`)\n");
    return 2;
  }
  char modelo[] = "/tmp/vorzo-bench-venda-XXXXXX";
  if (!mkdtemp(modelo)) return 1;
  const fs::path pasta = modelo;
  plataforma::DefinirRaizMirtelo(pasta);
  // As the service runs once its start has switched the queued log writer on.
  DefinirLogRapido(true);
  IniciarLogger();
  RegistrarTodasEntidades();

  g_admin = *teste::ParametrosBancoDeTeste();
  g_estacao = g_admin;
  g_estacao.base = "vorzo_bench_venda_" + std::to_string(::getpid());
  g_token = vorzo::bench::Aleatorio(32);

  int codigo = 0;
  double razaoMinima = -1;  // the 30-item sale's rate over the fewest statements' rate
  auto admin = TConexao::Conectar(g_admin);
  try {
    admin->Executar("CREATE DATABASE " + g_estacao.base);
    auto c = TConexao::Conectar(g_estacao);
    c->Executar("CREATE EXTENSION IF NOT EXISTS \"uuid-ossp\"");
    // The station of the sale road's tests, on a SAT-only point of sale.
    estacao::PrepararBanco(*c);
    estacao::Configurar(*c, "NFCE", "NFCE_USA_NFCE", "NAO");
    estacao::Configurar(*c, "SAT", "SAT_USA_SAT", "SIM");
    c->Executar("UPDATE funcionarios SET cpf = '529.982.247-25' WHERE matr = '0001'");
    ProdutosCopia(*c);
    // The service's settings as the station has them: database, token and integrity constant,
    // the authority's CA for the NFC-e; the POS file naming POS "005".
    fs::create_directories(pasta / "Conf");
    teste::GravarArquivo(pasta / "Conf" / "Pdv.ini", estacao::kPdvIni);
    teste::GravarArquivo(pasta / "Conf" / "PDVService.ini",
                         teste::TextoIniServidor(g_estacao, g_token) + "CHAVE_INTEGRIDADE=" +
                             estacao::kChaveIntegridade + "\r\n\r\n[NFCE]\r\nCERTIFICADOS_CA_SEFAZ=" +
                             teste::PkiSefaz().ca.string() + "\r\n");

    const int porLado = kClientes * kVendasPorCliente * kRodadas;
    c->Executar("SELECT setval('abastecimentos_controle_seq', " + std::to_string(kPrimeiroAbastecimento) + ")");
    const std::vector<int32_t> ids = NovosAbastecimentos(*c, 2 + 2 * porLado);
    const std::vector<int32_t> idsNfce = NovosAbastecimentos(*c, kClientes * kVendasNfcePorCliente);
    c->Executar("ANALYZE");

    TServidorWeb servidor(TConfiguracaoServidorWeb{.endereco = "127.0.0.1", .porta = 0},
                          [](const soap::TChamadaWebchamada& chamada) {
                            return webchamada(chamada.funcao, chamada.parametro, chamada.token);
                          });
    servidor.Iniciar();
    g_porta = servidor.Porta();

    // A first sale fills what the server keeps between calls, so that the recorded one shows what
    // every later sale sends.
    VenderPeloServidor({ids[0]});
    // From here every sequence starts where its keys stand out in the statement texts.
    std::map<std::string, int64_t> bases;
    {
      const TResultado r = c->Executar(
          "SELECT c.relname FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace "
          "WHERE c.relkind = 'S' AND n.nspname = 'public' ORDER BY 1");
      for (int i = 0; i < r.Linhas(); ++i) {
        const std::string nome(r.Texto(i, 0));
        const int64_t base = kBaseChaves + static_cast<int64_t>(i + 1) * kFaixaChaves;
        bases[nome] = base;
        c->Executar("SELECT setval(" + c->Literal(nome) + ", " + std::to_string(base) + ")");
      }
    }

    // The recorded sale: PostgreSQL logs every statement of the sessions opened meanwhile on the
    // station's database (only the call's own connection).
    const fs::path logPg = LogPostgres(*admin);
    admin->Executar("ALTER DATABASE " + g_estacao.base + " SET log_statement = 'all'");
    const std::uintmax_t antes = fs::file_size(logPg);
    try {
      VenderPeloServidor({ids[1]});
    } catch (...) {
      admin->Executar("ALTER DATABASE " + g_estacao.base + " RESET log_statement");
      throw;
    }
    admin->Executar("ALTER DATABASE " + g_estacao.base + " RESET log_statement");
    const Captura captura = Interpretar(LerRegistros(logPg, antes), bases, ids[1]);
    std::printf("one sale through the server: %zu statements (%d reads before the transaction)\n",
                captura.comandos.size(), captura.leiturasAntesDaTransacao);

    size_t proximo = 2;
    double tempoServidor = 0, tempoCru = 0;
    long vendasCru = 0;
    for (int r = 0; r < kRodadas; ++r) {
      const auto servidorLista = Repartir(ids, proximo, kVendasPorCliente);
      const auto cruLista = Repartir(ids, proximo, kVendasPorCliente);
      auto pelaRede = [&] { return Rodada(servidorLista, VenderPeloServidor); };
      auto cruamente = [&] {
        return Rodada(cruLista, [&](const std::vector<int32_t>& l) { VenderCru(captura, l); });
      };
      double a = 0, b = 0;
      if (r % 2 == 0) {
        a = pelaRede();
        b = cruamente();
      } else {
        b = cruamente();
        a = pelaRede();
      }
      vendasCru += kClientes * kVendasPorCliente;
      std::printf("round %d: GERAR_VENDA %.1f sales/s, raw libpq %.1f sales/s\n", r + 1, a, b);
      tempoServidor += 1.0 / a;
      tempoCru += 1.0 / b;
    }

    // Every fueling sold once, each by its own sale.
    auto conferir = [&](int esperadas) {
      const std::string vendidos = Campo(*c, "SELECT count(*) FROM abastecimentos WHERE imprimiu = 'S'");
      const std::string vendas = Campo(*c, "SELECT count(*) FROM pedido");
      const std::string esperado = std::to_string(esperadas);
      if (vendidos != esperado || vendas != esperado) {
        std::printf("sales check failed: %s fuelings sold, %s sales, %s expected\n", vendidos.c_str(),
                    vendas.c_str(), esperado.c_str());
        codigo = 1;
      }
    };
    conferir(2 + 2 * porLado);
    const double porSegundoServidor = kRodadas / tempoServidor;
    const double porSegundoCru = kRodadas / tempoCru;
    std::printf("statements per sale: server %zu, raw libpq %.0f\n", captura.comandos.size(),
                static_cast<double>(g_comandosCru.load()) / static_cast<double>(vendasCru));
    std::printf("sales per second (%d clients): GERAR_VENDA %.1f, raw libpq %.1f\n", kClientes, porSegundoServidor,
                porSegundoCru);

    // The same sales on an NFC-e point of sale: after the commit each one's NFC-e is built, signed
    // and sent to the fake authority, which checks and authorises it.
    // Its failure is reported; the ratio line still ends the output.
    try {
      teste::SefazFalsa sefaz;
      sefaz.GravarEnderecos(pasta / "Conf" / "NfceEnderecos.ini");
      CriarTabelas(*c, {&DescricaoDe<TCfop>(), &DescricaoDe<TTributoCfop>(), &DescricaoDe<TProdutoAliqEfetiva>(),
                        &DescricaoDe<TTributIcmsAliqEfetiva>(), &DescricaoDe<TCbsIbsClassificacaoTributaria>(),
                        &DescricaoDe<TTransferenciaBancaria>()});
      // The document's product code is the product's web reference.
      c->Executar("UPDATE produtos SET pro_ds_referencia = 'WEB' || codpro");
      const teste::PkiSefazTeste& pki = teste::PkiSefaz();
      c->ExecutarComParametros("UPDATE empresa SET unn_tx_certificado = $1, unn_ds_nfe_pin = $2",
                               {CodificarBase64(teste::LerBytes(pki.clientePfx)), pki.senha});
      estacao::Configurar(*c, "NFCE", "NFCE_USA_NFCE", "SIM");
      estacao::Configurar(*c, "SAT", "SAT_USA_SAT", "NAO");
      size_t proximoNfce = 0;
      const auto listaNfce = Repartir(idsNfce, proximoNfce, kVendasNfcePorCliente);
      const double nfcePorSegundo = Rodada(listaNfce, VenderPeloServidor);
      conferir(2 + 2 * porLado + kClientes * kVendasNfcePorCliente);
      const std::string autorizadas = Campo(*c, "SELECT count(*) FROM nfce WHERE nfc_fl_status = 'A'");
      if (autorizadas != std::to_string(kClientes * kVendasNfcePorCliente)) {
        std::printf("NFC-e check failed: %s authorised, %d expected\n", autorizadas.c_str(),
                    kClientes * kVendasNfcePorCliente);
        codigo = 1;
      }
      std::printf("gerar_venda_nfce: %.1f model-65 sales/s with the NFC-e issued to the fake authority (%d clients, "
                  "%d sales, no goal)\n",
                  nfcePorSegundo, kClientes, kClientes * kVendasNfcePorCliente);
      // The statements of one model-65 GERAR_VENDA_COMPLETA of 1 and of 30 items, each after one of
      // its kind has filled what the server keeps between calls.
      VenderCompleta(1);
      const std::vector<Comando> umItem = ComandosDaChamada(*admin, logPg, [] { VenderCompleta(1); });
      VenderCompleta(kItensVendaGrande);
      const std::vector<Comando> trintaItens =
          ComandosDaChamada(*admin, logPg, [] { VenderCompleta(kItensVendaGrande); });
      if (const char* arquivo = std::getenv("VORZO_BENCH_COMANDOS"); arquivo && *arquivo) {
        std::ofstream out(arquivo);
        for (const Comando& cmd : trintaItens) out << cmd.sql << "\n";
      }
      std::printf("statements per sale: GERAR_VENDA of 1 fueling %s; model-65 GERAR_VENDA_COMPLETA of 1 item %s, "
                  "of %d items %s\n",
                  Meta(captura.comandos.size(), 45).c_str(), Meta(umItem.size(), 70).c_str(), kItensVendaGrande,
                  Meta(trintaItens.size(), 60).c_str());

      // The 30-item sale through the server against the fewest statements that write the same
      // rows, each side in turn at the same concurrency; the rows each side's sales added are
      // counted, so that the baseline cannot do less unseen.
      const VendaGravada gravada = LerVendaGravada(*c);
      for (const Comando& cmd : trintaItens)
        if (cmd.sql.find("pg_advisory_xact_lock") != std::string::npos) g_travaSerie = cmd.sql;
      if (g_travaSerie.empty()) throw std::runtime_error("the 30-item sale took no series lock");
      constexpr int kVendasGrandesPorCliente = 2;
      const std::vector<std::vector<int32_t>> listas(kClientes, std::vector<int32_t>(kVendasGrandesPorCliente, 0));
      double tempoGrande = 0, tempoMinimo = 0;
      std::vector<std::pair<std::string, double>> linhasServidor, linhasMinimo;
      auto somar = [](std::vector<std::pair<std::string, double>>& total,
                      const std::vector<std::pair<std::string, double>>& parte) {
        if (total.empty()) total = parte;
        else
          for (size_t i = 0; i < parte.size(); ++i) total[i].second += parte[i].second;
      };
      const int vendasPorRodada = kClientes * kVendasGrandesPorCliente;
      for (int r = 0; r < kRodadas; ++r) {
        auto pelaRede = [&] {
          const Escritas antes = ContarEscritas(*c);
          const double taxa = Rodada(listas, [](const std::vector<int32_t>& l) {
            for (size_t i = 0; i < l.size(); ++i) VenderCompleta(kItensVendaGrande);
          });
          somar(linhasServidor, PorVenda(antes, ContarEscritas(*c), vendasPorRodada * kRodadas));
          return taxa;
        };
        auto minimo = [&] {
          const Escritas antes = ContarEscritas(*c);
          const double taxa = Rodada(listas, [&](const std::vector<int32_t>& l) {
            VenderMinimo(gravada, static_cast<int>(l.size()));
          });
          somar(linhasMinimo, PorVenda(antes, ContarEscritas(*c), vendasPorRodada * kRodadas));
          return taxa;
        };
        double a = 0, b = 0;
        if (r % 2 == 0) {
          a = pelaRede();
          b = minimo();
        } else {
          b = minimo();
          a = pelaRede();
        }
        std::printf("round %d: model-65 GERAR_VENDA_COMPLETA of %d items %.1f sales/s, fewest statements %.1f sales/s\n",
                    r + 1, kItensVendaGrande, a, b);
        tempoGrande += 1.0 / a;
        tempoMinimo += 1.0 / b;
      }
      std::string linhas;
      bool iguais = linhasServidor.size() == linhasMinimo.size();
      for (size_t i = 0; i < linhasServidor.size() && i < linhasMinimo.size(); ++i) {
        char t[160];
        std::snprintf(t, sizeof t, "%s%s %.4g/%.4g", i ? ", " : "", linhasServidor[i].first.c_str(),
                      linhasServidor[i].second, linhasMinimo[i].second);
        linhas += t;
        if (std::abs(linhasServidor[i].second - linhasMinimo[i].second) > 1e-6) iguais = false;
      }
      std::printf("rows written per sale (server/fewest statements): %s\n", linhas.c_str());
      if (!iguais) {
        std::printf("gerar_venda: the fewest statements did not write what the server wrote\n");
        codigo = 1;
      }
      const double porSegundoGrande = kRodadas / tempoGrande, porSegundoMinimo = kRodadas / tempoMinimo;
      std::printf("model-65 sales of %d items per second (%d clients, %d sales a side): GERAR_VENDA_COMPLETA %.1f, "
                  "fewest statements %.1f (%.0f statements a sale)\n",
                  kItensVendaGrande, kClientes, vendasPorRodada * kRodadas, porSegundoGrande, porSegundoMinimo,
                  static_cast<double>(g_comandosMinimos.load()) / (vendasPorRodada * kRodadas));
      razaoMinima = porSegundoGrande / porSegundoMinimo;
    } catch (const std::exception& e) {
      std::printf("gerar_venda_nfce: failed: %s\n", e.what());
      codigo = 1;
    }
    servidor.Parar();
    // Both ratios are of sales per second, ours over the baseline's: the goal is a floor.
    std::printf("gerar_venda: ratio %.2f vs raw_libpq (goal 0.7)\n", porSegundoServidor / porSegundoCru);
    if (razaoMinima >= 0)
      std::printf("gerar_venda: ratio %.2f vs fewest_statements (goal 0.7)\n", razaoMinima);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "gerar_venda: %s\n", e.what());
    codigo = 1;
  }
  try {
    admin->Executar("DROP DATABASE IF EXISTS " + g_estacao.base + " WITH (FORCE)");
  } catch (const std::exception&) {
  }
  EncerrarLog();
  std::error_code ec;
  fs::remove_all(pasta, ec);
  return codigo;
}
