#pragma once
// What the Fusion driver uses of the Fusion interop COM object (FusionClass_TLB, made with
// CoFusionInterop): it talks to a Fusion forecourt controller at an IP address. The vendor's
// interface is known only by the position of each method in its method table (counting from 0,
// the seven methods of the base dispatch interface included); each member below carries its
// position, and the arguments are in the table's order. Numbers inside texts use "." as the
// decimal separator; result codes are the controller's, 1 being the good result. Any member may
// raise ErroCom (ServidorCom.hpp) for a failing COM status.
#include <cstdint>
#include <memory>
#include <string>

namespace vorzo::equipamento {

inline constexpr const char* kClasseFusion = "FusionClass.FusionInterop";

// The outputs of a sale read, in the order the method gives them.
struct SaidasVendaFusion {
  std::int32_t bomba = 0;   // 1
  std::int32_t bico = 0;    // 2
  std::int32_t terceiro = 0;  // 3
  std::string volume;       // 4
  std::string valor;        // 5
  std::string preco;        // 6
  std::string saida7, saida8, saida9, saida10;
  std::string data;         // 11, "yyyymmdd"
  std::string hora;         // 12, "hhnnss"
  std::string saida13, saida14;
  std::string tipoVenda;    // 15, "PREPAY..." for a prepaid sale, with "~TAG=" and the card
  std::string texto16;      // 16, copied into the fueling's record text
  std::string totalizador;  // 17
  std::string saida18, saida19, saida20, saida21;
};

class IFusionInterop {
 public:
  virtual ~IFusionInterop() = default;
  // 12
  virtual void Conectar(const std::string& ip) = 0;
  // 18
  virtual void PararBomba(std::int32_t bomba, std::int32_t& resultado) = 0;
  // 19
  virtual void AutorizarUmAbastecimento(std::int32_t bomba, std::int32_t& resultado) = 0;
  // 20
  virtual void LiberarBomba(std::int32_t bomba, std::int32_t& resultado) = 0;
  // 21
  virtual void BloquearBomba(std::int32_t bomba, std::int32_t& resultado) = 0;
  // 25: limite "MONEY", modo "PRESET"; referencia 0 to 999.
  virtual void Preset(std::int32_t bomba, const std::string& limite, const std::string& valor, std::int32_t bico,
                      std::int32_t referencia, const std::string& modo, std::int32_t& resultado) = 0;
  // 27
  virtual void Totalizadores(std::int32_t bomba, std::int32_t bico, std::string& volume, std::string& segundo,
                             std::int32_t& resultado) = 0;
  // 32
  virtual void Preco(std::int32_t bomba, std::int32_t bico, std::string& preco, std::int32_t& resultado) = 0;
  // 33
  virtual void TrocarPreco(std::int32_t produto, std::int32_t segundo, const std::string& preco,
                           std::string& mensagem, std::int32_t& nivel, std::int32_t& resultado) = 0;
  // 35
  virtual void EstadoBomba(std::int32_t bomba, std::string& estado, std::string& segundo,
                           std::int32_t& resultado) = 0;
  // 39
  virtual void LerVenda(std::int32_t& venda, SaidasVendaFusion& saidas, std::int32_t& resultado) = 0;
  // 49: 1 when connected and good.
  virtual void EstadoConexao(std::int32_t& estado) = 0;
};
using PFusionInterop = std::shared_ptr<IFusionInterop>;

}  // namespace vorzo::equipamento
