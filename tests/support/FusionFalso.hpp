#pragma once
// An in-process Fusion interop object: pumps with their state texts, the sales by number, the
// totalizer and price texts, the result codes a test sets, and every call recorded with its
// arguments.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "forecourt/drivers/FusionInterop.hpp"
#include "forecourt/drivers/ServidorCom.hpp"

namespace vorzo::teste {

class FusionFalso : public equipamento::IFusionInterop {
 public:
  struct EstadoBombaFalso {
    std::string estado = "IDLE";
    std::int32_t resultado = 1;
  };
  struct Leitura {
    std::string texto;
    std::int32_t resultado = 1;
  };

  std::int32_t estadoConexao = 1;
  std::int32_t resultadoComando = 1;
  std::map<std::int32_t, EstadoBombaFalso> bombas;
  std::map<std::int32_t, equipamento::SaidasVendaFusion> vendas;
  std::map<std::pair<std::int32_t, std::int32_t>, Leitura> totalizadores, precos;
  // The price step fails with this COM message when set.
  std::optional<std::string> erroComPreco;
  std::vector<std::string> chamadas;

  void Conectar(const std::string& ip) override { chamadas.push_back("Conectar(" + ip + ")"); }
  void PararBomba(std::int32_t bomba, std::int32_t& r) override { Comando("PararBomba", bomba, r); }
  void AutorizarUmAbastecimento(std::int32_t bomba, std::int32_t& r) override {
    Comando("AutorizarUmAbastecimento", bomba, r);
  }
  void LiberarBomba(std::int32_t bomba, std::int32_t& r) override { Comando("LiberarBomba", bomba, r); }
  void BloquearBomba(std::int32_t bomba, std::int32_t& r) override { Comando("BloquearBomba", bomba, r); }
  void Preset(std::int32_t bomba, const std::string& limite, const std::string& valor, std::int32_t bico,
              std::int32_t referencia, const std::string& modo, std::int32_t& r) override {
    chamadas.push_back("Preset(" + std::to_string(bomba) + "," + limite + "," + valor + "," + std::to_string(bico) +
                       "," + std::to_string(referencia) + "," + modo + ")");
    r = resultadoComando;
  }
  void Totalizadores(std::int32_t bomba, std::int32_t bico, std::string& volume, std::string& segundo,
                     std::int32_t& r) override {
    chamadas.push_back("Totalizadores(" + std::to_string(bomba) + "," + std::to_string(bico) + ")");
    const Leitura l = Ler(totalizadores, bomba, bico);
    volume = l.texto;
    segundo = "0";
    r = l.resultado;
  }
  void Preco(std::int32_t bomba, std::int32_t bico, std::string& preco, std::int32_t& r) override {
    chamadas.push_back("Preco(" + std::to_string(bomba) + "," + std::to_string(bico) + ")");
    if (erroComPreco) throw equipamento::ErroCom(static_cast<std::int32_t>(0x80004005u), *erroComPreco);
    const Leitura l = Ler(precos, bomba, bico);
    preco = l.texto;
    r = l.resultado;
  }
  void TrocarPreco(std::int32_t produto, std::int32_t segundo, const std::string& preco, std::string& mensagem,
                   std::int32_t& nivel, std::int32_t& r) override {
    chamadas.push_back("TrocarPreco(" + std::to_string(produto) + "," + std::to_string(segundo) + "," + preco + "," +
                       std::to_string(nivel) + ")");
    mensagem = "ok";
    r = resultadoComando;
  }
  void EstadoBomba(std::int32_t bomba, std::string& estado, std::string& segundo, std::int32_t& r) override {
    chamadas.push_back("EstadoBomba(" + std::to_string(bomba) + ")");
    const EstadoBombaFalso e = bombas.count(bomba) ? bombas[bomba] : EstadoBombaFalso{"", 2};
    estado = e.estado;
    segundo = "";
    r = e.resultado;
  }
  void LerVenda(std::int32_t& venda, equipamento::SaidasVendaFusion& saidas, std::int32_t& r) override {
    chamadas.push_back("LerVenda(" + std::to_string(venda) + ")");
    auto it = vendas.find(venda);
    if (it == vendas.end()) {
      r = 26;
      return;
    }
    saidas = it->second;
    r = 1;
  }
  void EstadoConexao(std::int32_t& estado) override {
    chamadas.push_back("EstadoConexao");
    estado = estadoConexao;
  }

  // The calls other than the connection-state reads.
  std::vector<std::string> Comandos() const {
    std::vector<std::string> r;
    for (const std::string& c : chamadas)
      if (c != "EstadoConexao") r.push_back(c);
    return r;
  }

 private:
  void Comando(const char* nome, std::int32_t bomba, std::int32_t& r) {
    chamadas.push_back(std::string(nome) + "(" + std::to_string(bomba) + ")");
    r = resultadoComando;
  }
  static Leitura Ler(const std::map<std::pair<std::int32_t, std::int32_t>, Leitura>& m, std::int32_t bomba,
                     std::int32_t bico) {
    auto it = m.find({bomba, bico});
    return it == m.end() ? Leitura{"", 2} : it->second;
  }
};

// Serves the Fusion class of those COM servers with that object.
inline void ServirFusion(equipamento::TServidoresCom& servidores, const std::shared_ptr<FusionFalso>& fusion) {
  servidores.Registrar<equipamento::IFusionInterop>(equipamento::kClasseFusion,
                                                    [fusion]() -> equipamento::PFusionInterop { return fusion; });
}

}  // namespace vorzo::teste
