#pragma once
// What the issue of an electronic fiscal document needs besides the document itself: the company's
// certificate installed and loaded, the fiscal component configured, the choice of synchronous
// sending, the QR-code address and the payment kinds of the payments group.
//
// Installs of the certificate file take one lock of the process, so two never interleave.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "framework/Banco.hpp"
#include "records/Empresa.hpp"
#include "records/ConfigPista.hpp"
#include "sales/fiscal/ComponenteNfce.hpp"

namespace vorzo::fiscal {

// The technical responsible (the maker of this system) as the fiscal documents name it: section
// RESPONSAVEL_TECNICO of the server's INI (the database settings file), keys CNPJ, CONTATO, EMAIL
// and TELEFONE. Missing keys stay empty.
struct TResponsavelTecnico {
  std::string CNPJ;  // digits only
  std::string xContato, email, fone;
  bool Completo() const { return !CNPJ.empty() && !xContato.empty() && !email.empty() && !fone.empty(); }
};
TResponsavelTecnico LerResponsavelTecnico();

// The issuer's values of an NF-e (model 55) that override the company's.
struct TEmitenteNfe {
  std::string unn_fl_nfe_producao;
  std::string UNN_DS_UF;
  std::string UNN_DS_NFE_CERTIFICADO;
};

// A bank transfer as the payment kind reads it.
struct TTransferenciaPagamento {
  int trb_cd_tipo = 0;
  std::string trb_ds_instituicao;
};

class TDocumentosFiscaisBusiness {
 public:
  // Keeps the connection (not owned), the POS code and its NFC-e settings; `cnpjResponsavelTecnico`
  // is the technical responsible's CNPJ of the server's settings (empty: none).
  TDocumentosFiscaisBusiness(TConexao& conexao, int codPdv, TConfigPistaNfce config,
                             std::string cnpjResponsavelTecnico = {});
  // Reads the NFC-e settings of the POS (PDV.IDQ `codPdv`) on the connection.
  static std::unique_ptr<TDocumentosFiscaisBusiness> Create(TConexao& conexao, int codPdv,
                                                            std::string cnpjResponsavelTecnico = {});
  // With settings the caller has already read for that POS.
  static std::unique_ptr<TDocumentosFiscaisBusiness> Create(TConexao& conexao, int codPdv,
                                                            TConfigPistaNfce config,
                                                            std::string cnpjResponsavelTecnico = {});

  TConfigPistaNfce ConfigPistaNfce;
  TConexao* FConexao;
  int FCodPDv;

  // Configures the component for the company: installs the certificate, loads it when validating
  // (falling back to the installed certificates), CSC, state, environment, time-outs, folders.
  // Raises ErroFiscal "CSC não configurado!" when validating without a CSC.
  void CarregarCertificado(TComponenteNfce& componente, TEmpresa& empresa, bool pbValidacaoCertificado,
                           const TEmitenteNfe* pJCdsEmitente = nullptr, bool pbEmissaoNfe = false);
  // The certificate of the installed-certificates folder whose serial number is NFCE_CERTIFICADO_SERIE
  // (or the company's unn_ds_nfe_certificado); none found leaves the component without one.
  void CarregarCertificadoInstalado(TComponenteNfce& componente, const TEmpresa& empresa,
                                    const TEmitenteNfe* pJCdsEmitente = nullptr);

  // Whether to send synchronously, from parametros_sefaz of the issuer's state and environment;
  // `pbPadrao` without a row or when the read fails. A row also sets the component's CSRT.
  static bool EnvioSincrono(TComponenteNfce& componente, TConexao& conexao, bool pbPadrao);
  // The QR-code text of the component's document under the QR version rule.
  static std::string getUrlQrCode(TComponenteNfce& componente, const TConfigPistaNfce& config);
  // The layout's payment means (tPag) of a payment name; "TRANSF" needs the transfer read.
  static std::string getFormaPagamento(std::string_view nome,
                                       const TTransferenciaPagamento* transferencia = nullptr);
  // Fills the payments group of the component's document for sale `psPedido` from its payment
  // lines, card receivables and transfers, then the change or the cash remainder against vNF, and
  // drops payments of 0. A failure anywhere is logged and swallowed: the payments built up to it
  // stay, and neither change nor remainder is added.
  static void MontarPagamentosNFCeNFe(TComponenteNfce& AcbrNFCE, TConexao& Conexao, std::string_view psPedido,
                                      std::string_view sReferenciaPDV, const TEmpresa& Empresa,
                                      bool pDetalharPagammentoCartaoTransferencia,
                                      bool pbEnviaPagamentoIntegrado);
  // The card brand code (tBand) of an acquirer name and card operator.
  static std::string BandeiraCartao(std::string_view administradora, std::string_view operadora);
  // Indicator 0 (immediate) or 1 (deferred) of a payment; none for means 90.
  static std::optional<int> getIndicadorPagamento(std::string_view tPag,
                                                  std::optional<double> vencimento = std::nullopt,
                                                  std::optional<double> hoje = std::nullopt);

  // C:\Mirtelo\Certificado\MIRTELO_AUTOMACAO.pfx and the installed-certificates folder
  // C:\Mirtelo\Certificado\Instalados\, under the station root.
  static std::filesystem::path ArquivoCertificado();
  static std::filesystem::path PastaCertificadosInstalados();

 private:
  // The installation, CarregarCertificado's first step: writes the company's certificate file when
  // it is missing or changed; returns the bytes of the certificate that stands in the file.
  std::vector<unsigned char> InstalarCertificado(TEmpresa& empresa);

  std::string FCnpjResponsavelTecnico;
};

}  // namespace vorzo::fiscal
