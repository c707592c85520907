#pragma once
// What the HIRO driver uses of the HIRO controller's COM server (coclass ComunicacaoDelphi): the
// server does the line work and hands fuelings, nozzles and cards out as objects. Wide texts are
// UTF-8 here. Any member may raise ErroCom (ServidorCom.hpp) for a failing COM status; command
// results are the server's own codes, 115 being success.
#include <cstdint>
#include <memory>
#include <string>

namespace vorzo::equipamento {

inline constexpr const char* kClasseHiro = "Hiro.ComunicacaoDelphi";

class IHiroCartao {
 public:
  virtual ~IHiroCartao() = default;
  virtual std::string Codigo() = 0;
  virtual std::string Endereco() = 0;
};
using PHiroCartao = std::shared_ptr<IHiroCartao>;

class IHiroBico {
 public:
  virtual ~IHiroBico() = default;
  virtual std::int32_t Numero() = 0;
  virtual std::string EncerranteLitro() = 0;  // the totalizer, in the station's number form
  virtual double ValorPorLitro() = 0;
  virtual char Status() = 0;
};
using PHiroBico = std::shared_ptr<IHiroBico>;

// Object members may be null: the server leaves out what it does not have.
class IHiroAbastecimento {
 public:
  virtual ~IHiroAbastecimento() = default;
  virtual std::string Endereco() = 0;  // the fueling's memory register
  virtual PHiroBico Bico() = 0;
  virtual double DataHora() = 0;  // days since 30/12/1899
  virtual double ValorAbastecido() = 0;
  virtual double LitrosAbastecidos() = 0;
  virtual double ValorPorLitro() = 0;
  virtual PHiroCartao CartaoFuncionario() = 0;
  virtual PHiroCartao CartaoCliente() = 0;
  virtual PHiroCartao CartaoVeiculo() = 0;
  virtual PHiroCartao CartaoMotorista() = 0;
};
using PHiroAbastecimento = std::shared_ptr<IHiroAbastecimento>;

class IHiroComunicacao {
 public:
  virtual ~IHiroComunicacao() = default;
  virtual void Connect() = 0;
  // 2: connected.
  virtual std::int32_t TestarComunicacao() = 0;
  // The next fueling not yet confirmed; null when none.
  virtual PHiroAbastecimento GetLeituraDeAbastecimento() = 0;
  virtual PHiroAbastecimento GetMemoriaDeAbastecimentos(const std::string& registro) = 0;
  virtual void SetConfirmacaoLeituraAbastecimento(const PHiroAbastecimento& abastecimento) = 0;
  virtual PHiroBico GetStatusBico(std::int32_t bico) = 0;
  virtual PHiroBico GetEncerrantesBico(std::int32_t bico) = 0;
  virtual PHiroBico GetPrecoDoBico(std::int32_t bico) = 0;
  virtual std::int32_t BloquearBico(std::int32_t bico) = 0;
  virtual std::int32_t DesbloquearBico(std::int32_t bico) = 0;
  // Price and value texts: digits of a fixed width, three of them decimals, no separator.
  virtual std::int32_t SetPrecoBico(std::int32_t bico, const std::string& preco) = 0;
  virtual std::int32_t SetValorAbastecimento(std::int32_t bico, const std::string& valor) = 0;
};
using PHiroComunicacao = std::shared_ptr<IHiroComunicacao>;

}  // namespace vorzo::equipamento
