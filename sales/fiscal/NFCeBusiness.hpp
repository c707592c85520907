#pragma once
// The NFC-e issuer of one sale: reads the sale, its items, fuelings and payments, the company and
// the POS's settings, configures the fiscal component and builds the document (model 65, layout
// 4.00, QR code 2.00). With a certificate loaded the document is signed and carries its QR-code
// group when Gerar returns, so the row stored before a send holds the bytes that are sent.
#include <memory>
#include <string>
#include <string_view>

#include "framework/Banco.hpp"
#include "framework/Empresa.hpp"
#include "framework/Numeros.hpp"
#include "records/Cliente.hpp"
#include "records/ConfigPista.hpp"
#include "sales/Nfce.hpp"
#include "sales/Venda.hpp"
#include "sales/fiscal/ComponenteNfce.hpp"
#include "sales/fiscal/DocumentosFiscaisBusiness.hpp"

namespace vorzo::fiscal {

class TNFCeBusiness {
 public:
  // Reads the POS's settings, the company, the sale's nfce row, the sale and its customer, and
  // configures the component (certificate loaded when `pbValidacaoCertificado`). The connection is
  // not owned.
  TNFCeBusiness(TConexao& pConexao, int pcodPdv, std::string_view pnfc_cd_pedido, bool pbValidacaoCertificado);
  static std::unique_ptr<TNFCeBusiness> Create(TConexao& pConexao, int pcodPdv, std::string_view pnfc_cd_pedido,
                                               bool pbValidacaoCertificado);
  TNFCeBusiness(const TNFCeBusiness&) = delete;
  TNFCeBusiness& operator=(const TNFCeBusiness&) = delete;

  // Builds the document (offline when `pCorrigindo` or the row is "O"). Always true; a sale that
  // cannot be built raises the step's failure and nothing is signed.
  bool Gerar(bool pCorrigindo);
  // Sets the row's consultation and QR-code addresses; with `pbUpdate` also stores the row.
  void Atualizar(bool pbUpdate);
  // The consultation address of the document's state and environment.
  std::string getUrlConsulta() const;
  const std::string& GetMsgRetorno() const { return FMsgStatus; }
  const std::string& getNfcDsChave() const { return FNfce.nfc_ds_chave; }
  const std::string& getNfcTxXml() const { return FNfce.nfc_ds_xml(); }

  // Relieved ICMS of an item of value `ValorItem` at rate `Aliquota` (percent): q / (1 - q) of
  // the value, q the rate over 100 to 4 decimals, rounded to cents.
  static Currency CalcularICMSDesonerado(Currency ValorItem, Currency Aliquota);

  // Published properties.
  TNfce& Nfce() { return FNfce; }
  bool Corrigindo = false;
  bool EmiteEmContigencia = false;
  double vIRRF = 0;
  double vRetCSLL = 0;
  bool cli_bl_descontar_irrf_nfe_saida = false;
  double valorTotalVenda = 0;
  std::string ReferenciaPDV;

  // What the issuer holds.
  TComponenteNfce& AcbrNFCE() { return *FAcbrNFCE; }
  const TConfigPistaNfce& ConfigPistaNfce() const { return FConfigPistaNfce; }
  const TConfigPistaNaoFiscal& ConfigPistaNaoFiscal() const { return FConfigPistaNaoFiscal; }
  const TEmpresa& Empresa() const { return *FEmpresa; }
  const TVenda& Venda() const { return vVenda; }
  const TClienteBean& Cliente() const { return vCliente; }

 private:
  void DadosDoNFCe(bool offline);
  void ProdutosDoNFCe();
  void ServicosDoNFCe() {}
  void TotalizadoresDoNFCe();
  void ObservacoesDoNFCe();
  void PagamentosDoNFCe();
  void GravarCopiaDebug() const;

  TConexao* Conexao;
  int vCodPdv;
  bool bValidacaoCertificado;
  std::unique_ptr<TComponenteNfce> FAcbrNFCE;
  TConfigPistaNfce FConfigPistaNfce;
  TConfigPistaNaoFiscal FConfigPistaNaoFiscal;
  TResponsavelTecnico FResponsavelTecnico;
  std::unique_ptr<TEmpresa> FEmpresa;
  TNfce FNfce;
  TVenda vVenda;
  TClienteBean vCliente;
  std::string FMsgStatus;
};

}  // namespace vorzo::fiscal
