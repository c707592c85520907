#pragma once
// An in-process HIRO COM server: the fuelings, nozzle objects and command codes a test sets, every
// call recorded with its arguments, and a failing COM status on demand.
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "forecourt/drivers/HiroComunicacao.hpp"
#include "forecourt/drivers/ServidorCom.hpp"

namespace vorzo::teste {

struct HiroCartaoFalso : equipamento::IHiroCartao {
  HiroCartaoFalso(std::string c, std::string e) : codigo(std::move(c)), endereco(std::move(e)) {}
  std::string Codigo() override { return codigo; }
  std::string Endereco() override { return endereco; }
  std::string codigo, endereco;
};

struct HiroBicoFalso : equipamento::IHiroBico {
  std::int32_t Numero() override { return numero; }
  std::string EncerranteLitro() override { return encerrante; }
  double ValorPorLitro() override { return valorPorLitro; }
  char Status() override { return status; }
  std::int32_t numero = 0;
  std::string encerrante;
  double valorPorLitro = 0;
  char status = 'L';
};

struct HiroAbastecimentoFalso : equipamento::IHiroAbastecimento {
  std::string Endereco() override { return endereco; }
  equipamento::PHiroBico Bico() override { return bico; }
  double DataHora() override { return dataHora; }
  double ValorAbastecido() override { return valor; }
  double LitrosAbastecidos() override { return litros; }
  double ValorPorLitro() override { return preco; }
  equipamento::PHiroCartao CartaoFuncionario() override { return funcionario; }
  equipamento::PHiroCartao CartaoCliente() override { return cliente; }
  equipamento::PHiroCartao CartaoVeiculo() override { return veiculo; }
  equipamento::PHiroCartao CartaoMotorista() override { return motorista; }
  std::string endereco;
  std::shared_ptr<HiroBicoFalso> bico;
  double dataHora = 0;
  double valor = 0, litros = 0, preco = 0;
  std::shared_ptr<HiroCartaoFalso> funcionario, cliente, veiculo, motorista;
};

class HiroFalso : public equipamento::IHiroComunicacao {
 public:
  // Every call fails with this COM message when set.
  std::optional<std::string> erroCom;
  std::int32_t codigoTeste = 2;
  std::int32_t codigoComando = 115;
  std::deque<equipamento::PHiroAbastecimento> leituras;
  std::map<std::string, equipamento::PHiroAbastecimento> memoria;
  std::map<std::int32_t, std::shared_ptr<HiroBicoFalso>> status, encerrantes, precos;
  std::vector<std::string> chamadas;
  std::vector<equipamento::PHiroAbastecimento> confirmados;

  void Connect() override { Chamada("Connect"); }
  std::int32_t TestarComunicacao() override {
    Chamada("TestarComunicacao");
    return codigoTeste;
  }
  equipamento::PHiroAbastecimento GetLeituraDeAbastecimento() override {
    Chamada("GetLeituraDeAbastecimento");
    if (leituras.empty()) return nullptr;
    auto a = leituras.front();
    leituras.pop_front();
    return a;
  }
  equipamento::PHiroAbastecimento GetMemoriaDeAbastecimentos(const std::string& registro) override {
    Chamada("GetMemoriaDeAbastecimentos(" + registro + ")");
    auto it = memoria.find(registro);
    return it == memoria.end() ? nullptr : it->second;
  }
  void SetConfirmacaoLeituraAbastecimento(const equipamento::PHiroAbastecimento& a) override {
    Chamada("SetConfirmacaoLeituraAbastecimento");
    confirmados.push_back(a);
  }
  equipamento::PHiroBico GetStatusBico(std::int32_t bico) override {
    return Objeto(status, "GetStatusBico", bico);
  }
  equipamento::PHiroBico GetEncerrantesBico(std::int32_t bico) override {
    return Objeto(encerrantes, "GetEncerrantesBico", bico);
  }
  equipamento::PHiroBico GetPrecoDoBico(std::int32_t bico) override { return Objeto(precos, "GetPrecoDoBico", bico); }
  std::int32_t BloquearBico(std::int32_t bico) override { return Comando("BloquearBico(" + std::to_string(bico) + ")"); }
  std::int32_t DesbloquearBico(std::int32_t bico) override {
    return Comando("DesbloquearBico(" + std::to_string(bico) + ")");
  }
  std::int32_t SetPrecoBico(std::int32_t bico, const std::string& preco) override {
    return Comando("SetPrecoBico(" + std::to_string(bico) + "," + preco + ")");
  }
  std::int32_t SetValorAbastecimento(std::int32_t bico, const std::string& valor) override {
    return Comando("SetValorAbastecimento(" + std::to_string(bico) + "," + valor + ")");
  }

 private:
  void Chamada(const std::string& texto) {
    chamadas.push_back(texto);
    if (erroCom) throw equipamento::ErroCom(static_cast<std::int32_t>(0x80004005u), *erroCom);
  }
  std::int32_t Comando(const std::string& texto) {
    Chamada(texto);
    return codigoComando;
  }
  equipamento::PHiroBico Objeto(const std::map<std::int32_t, std::shared_ptr<HiroBicoFalso>>& m, const char* nome,
                                std::int32_t bico) {
    Chamada(std::string(nome) + "(" + std::to_string(bico) + ")");
    auto it = m.find(bico);
    return it == m.end() ? nullptr : it->second;
  }
};

// Serves the HIRO class of those COM servers with that object.
inline void ServirHiro(equipamento::TServidoresCom& servidores, const std::shared_ptr<HiroFalso>& hiro) {
  servidores.Registrar<equipamento::IHiroComunicacao>(equipamento::kClasseHiro,
                                                      [hiro]() -> equipamento::PHiroComunicacao { return hiro; });
}

}  // namespace vorzo::teste
