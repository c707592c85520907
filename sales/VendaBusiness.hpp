#pragma once
// Sale generation: a staged sale (VendaMobile.hpp) becomes a sale of the station's schema, with
// its items, the fuelings it settles marked sold, the stock decremented, payment lines, credit
// receivables, card receivables, the reserved NFC-e number and the complementary text.
//
// Everything runs on the caller's connection inside the caller's transaction: this class never
// begins, commits or rolls back, so a failure anywhere leaves the caller to roll the whole sale
// back (which also gives the NFC-e number back to its series). The write order matters: each item
// row is inserted before its fueling is stored, because the fueling table refuses a sold fueling
// without the item that took it.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "records/Caixa.hpp"
#include "records/ConfigPista.hpp"
#include "sales/Venda.hpp"
#include "sales/VendaMobile.hpp"

namespace vorzo {

class TConexao;
class TContextoPdv;
class TNaoFiscalBusiness;

namespace plataforma {
class TImpressoraPos;
}

class TVendaBusiness {
 public:
  // Reads the NFC-e, SAT and general settings of the POS with that key (PDV.IDQ), makes the
  // non-fiscal printing service and the POS's printer device (no port is opened: a sale never
  // waits on a printer it does not print to) and the sale data access.
  TVendaBusiness(TConexao& pConexao, int32_t pCodPdv);
  // The same from what the call has already read about its POS (TContextoPdv): the settings, the
  // company, the POS row, the open cash shift and the products of the sale are taken from it, and
  // what this object reads is kept there for the rest of the call.
  explicit TVendaBusiness(TContextoPdv& pContexto);
  ~TVendaBusiness();
  TVendaBusiness(const TVendaBusiness&) = delete;
  TVendaBusiness& operator=(const TVendaBusiness&) = delete;

  // Nothing, with a log line and nothing written, when the POS issues neither NFC-e nor SAT; else
  // the sale is written, the staged sale's vmo_cd_venda_referencia set to its code, and the sale
  // answered as a read of its row would give it (the header after the last update: term, reserved
  // NFC-e number, complementary text), so that the rest of the call need not read it again. Every
  // failure propagates.
  std::optional<TVenda> gerarVendaPorVendaMobile(TVendaMobile& pVendaMobile);
  // The complementary text of the sale, CRLF lines; the tax block only with pInformarTributos.
  std::string getInfComplementar(int32_t pNumeroColunas, std::string_view pNumeroPedido, TConexao& pConexao,
                                 bool pInformarTributos);
  // Applies the discounts and surcharges of the package's "ITENS" to the stored items of the
  // staged sale and answers the new total of those items (0 for an empty array).
  double atualizarVendaMobileItem(int32_t pVendaMobile, std::string_view pPacoteItens);
  // Frees this POS's claims on the fuelings of the staged sale; true once it has run.
  bool cancelarVendaPorVendaMobile(const TVendaMobile& pVendaMobile);

  // The sale's promissory note on the POS's non-fiscal printer (see NotaPromissoria.hpp): false,
  // printing nothing, unless IMPRIMI_PROMISSORIA is "SIM" and the sale has a credit-term payment;
  // else whether the printer printed it.
  bool ImprimeNotaPromissoria(const TVenda& pVenda, bool pSegundaVia);

  const TConfigPistaPDV& ConfigPistaPDV() const { return *vConfigPistaPDV; }

 private:
  TVenda gerarCabecalhoVendaMobile(const TVendaMobile& pVendaMobile);
  void gerarItensVendaMobile(const TVendaMobile& pVendaMobile, const TVenda& pVenda);
  void gerarPagamentosVendaMobile(const TVendaMobile& pVendaMobile, const TVenda& pVenda, std::string& pPrazo);
  int32_t reservarNumeroNfce(const TVenda& pVenda);
  std::string getModeloDocumento() const;
  // The POS's reference as an integer ("005" is 5); fails naming the POS when it is not one.
  int32_t ReferenciaPdvInteira(const std::string& referencia) const;

  explicit TVendaBusiness(std::unique_ptr<TContextoPdv> pProprio);
  void Iniciar();
  // The cash shift of that number: the call's open one when it is that shift.
  TCaixa CaixaPorNumero(int32_t numero);

  std::unique_ptr<TContextoPdv> vContextoProprio;
  TContextoPdv* vContexto = nullptr;
  std::unique_ptr<TConfigPistaNfce> vConfigpistaNfce;
  std::unique_ptr<TConfigPistaSat> vConfigpistaSat;
  std::unique_ptr<TConfigPistaPDV> vConfigPistaPDV;
  std::unique_ptr<TNaoFiscalBusiness> vNaoFiscalBusiness;
  std::unique_ptr<plataforma::TImpressoraPos> vDevice;
  std::unique_ptr<TVendaDao> vVendaDao;
  TConexao& Conexao;
  // The product key of each line of the sale this object generated (its staged sale does not
  // name the sale yet while it is being generated).
  std::string vPedidoGerado;
  std::map<int32_t, int32_t> vChavesDosItens;
};

}  // namespace vorzo
