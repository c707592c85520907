#pragma once
// What the benchmarks that drive the real service over HTTP share: the throwaway database's
// settings, the service started in a folder of its own (management step off, so the 101st call does
// not restart it), and the reporter that keeps each round's rate for the median.
#include <benchmark/benchmark.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "support/ServidorTeste.hpp"

namespace vorzo::bench {

struct Banco {
  std::string host, porta, usuario, base;
};

inline std::string Ambiente(const char* nome, const char* padrao) {
  const char* v = std::getenv(nome);
  return v && *v ? v : padrao;
}

inline std::string Aleatorio(int n) {
  std::random_device rd;
  std::string t;
  for (int i = 0; i < n; ++i) t += "0123456789abcdef"[rd() % 16];
  return t;
}

class Coletor : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      if (r.error_occurred) {
        erro = true;
        continue;
      }
      auto it = r.counters.find("items_per_second");
      if (it == r.counters.end()) continue;
      const std::string nome = r.benchmark_name();
      porSegundo[nome.substr(0, nome.find('/'))].push_back(it->second.value);
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, std::vector<double>> porSegundo;
  bool erro = false;
};

// The terminals' SOAP 1.1 call of one operation, as the benchmarks send it.
inline std::string EnvelopeWebchamada(const std::string& funcao, const std::string& parametro,
                                      const std::string& token) {
  return "<?xml version=\"1.0\"?><SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\" "
         "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">"
         "<SOAP-ENV:Body><NS1:webchamada xmlns:NS1=\"urn:ZelvanoVorzoServerIntf-IZelvanoVorzoServer\">"
         "<funcao xsi:type=\"xsd:string\">" + funcao + "</funcao><parametro xsi:type=\"xsd:string\">" + parametro +
         "</parametro><token xsi:type=\"xsd:string\">" + token +
         "</token></NS1:webchamada></SOAP-ENV:Body></SOAP-ENV:Envelope>";
}

inline double Mediana(const std::map<std::string, std::vector<double>>& taxas, const std::string& nome) {
  auto it = taxas.find(nome);
  if (it == taxas.end() || it->second.empty()) return 0;
  std::vector<double> v = it->second;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

class Servidor {
 public:
  Servidor(std::filesystem::path pasta, Banco banco, std::string token, int porta)
      : pasta_(std::move(pasta)), banco_(std::move(banco)), token_(std::move(token)), porta_(porta) {}
  bool Iniciar() {
    namespace fs = std::filesystem;
    using namespace std::chrono_literals;
    const fs::path bin = pasta_ / "bin";
    fs::create_directories(bin / "Conf");
    fs::copy_file(teste::ExecutavelServidor(), bin / "ZelvanoVorzo");
    {
      std::ofstream ini(bin / "Conf" / "ZelvanoVorzo.ini", std::ios::binary);
      TParametrosConexao banco;
      banco.servidor = banco_.host;
      banco.porta = banco_.porta;
      banco.base = banco_.base;
      banco.usuario = banco_.usuario;
      ini << teste::TextoIniServidor(banco, token_);
    }
    fs::permissions(bin / "Conf" / "ZelvanoVorzo.ini", fs::perms::owner_read | fs::perms::owner_write);

    processo_.emplace(std::vector<std::string>{(bin / "ZelvanoVorzo").string(), "--porta=" + std::to_string(porta_),
                                               "--endereco=127.0.0.1", "--sem-gerenciamento"},
                      std::vector<std::string>{"MIRTELO_ROOT=" + (pasta_ / "mirtelo").string()}, Saida());
    if (!processo_->Iniciado()) return false;
    return teste::Aguardar([&] { return teste::PortaAceita(porta_) || !processo_->Vivo(); }, 30s, 20ms) &&
           processo_->Vivo();
  }
  ~Servidor() {
    using namespace std::chrono_literals;
    if (processo_ && processo_->Iniciado() && processo_->Vivo()) {
      processo_->Sinal(SIGTERM);
      processo_->Esperar(40s);
    }
  }
  std::filesystem::path Saida() const { return pasta_ / "servidor.txt"; }

 private:
  std::filesystem::path pasta_;
  Banco banco_;
  std::string token_;
  int porta_;
  std::optional<teste::Processo> processo_;
};

}  // namespace vorzo::bench
