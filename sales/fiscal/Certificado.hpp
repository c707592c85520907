#pragma once
// The company's A1 certificate: a PKCS#12 file read from bytes (OpenSSL 3 with the legacy provider
// loaded, since many such files use RC2 or 3DES), or a PEM file holding the certificate and its
// key. The key and the certificate stay in memory for signing and for the TLS client; the key's
// PEM text is handed out only to those two.
//
// The last eight certificates read from PKCS#12 bytes are kept for the process, under a lock, and
// shared by every thread that reads the same bytes and password; the OpenSSL providers are loaded
// once.
#include <memory>
#include <string>
#include <string_view>
#include <vector>
#include <filesystem>

typedef struct evp_pkey_st EVP_PKEY;
typedef struct x509_st X509;

namespace vorzo::fiscal {

class TCertificadoDigital {
 public:
  // Raises ErroFiscal "Certificado inválido ou senha incorreta" (the password never appears in a
  // message) when the bytes are no PKCS#12, the password does not open them or they hold no key.
  // The same bytes with the same password give the same object for the life of the process.
  static std::shared_ptr<TCertificadoDigital> DePkcs12(const std::vector<unsigned char>& bytes,
                                                       std::string_view senha);
  // A PEM text with the certificate and an unencrypted private key.
  static std::shared_ptr<TCertificadoDigital> DePem(std::string_view pem);

  ~TCertificadoDigital();
  TCertificadoDigital(const TCertificadoDigital&) = delete;
  TCertificadoDigital& operator=(const TCertificadoDigital&) = delete;

  // Serial number in upper-case hexadecimal without leading zeros.
  std::string NumeroSerie() const;
  std::string Titular() const;  // subject common name
  std::string PemCertificado() const;
  std::string PemChavePrivada() const;
  // The other certificates of the PKCS#12 (the issuer chain), PEM one after the other; empty when
  // the file carries none.
  const std::string& PemCadeia() const { return cadeiaPem_; }
  EVP_PKEY* Chave() const { return chave_; }
  X509* Certificado() const { return certificado_; }

 private:
  TCertificadoDigital(EVP_PKEY* chave, X509* certificado) : chave_(chave), certificado_(certificado) {}
  static std::shared_ptr<TCertificadoDigital> Abrir(const std::vector<unsigned char>& bytes, std::string_view senha);
  EVP_PKEY* chave_;
  X509* certificado_;
  std::string cadeiaPem_;
};

// Loads OpenSSL's default and legacy providers once per process.
void CarregarProvedoresOpenSsl();

// Serial numbers compared as hexadecimal: case, blanks, colons and leading zeros do not count.
bool MesmoNumeroSerie(std::string_view a, std::string_view b);

// A certificate file as a process of root may read it in a folder of the service's user: `nome` in
// the folder open as `pasta` (at `caminhoPasta`), opened once without following a link and without
// waiting on a FIFO, a regular file of one name, at most 1 MiB (a company's certificate is a few
// KiB; root does not read whole what that user could make as large as the disk).
struct LeituraArquivoCertificado {
  bool lido = false;
  std::vector<unsigned char> bytes;
  std::string recusa;  // why what stands there is not taken, naming it; empty when read or missing
};
LeituraArquivoCertificado LerArquivoCertificado(int pasta, const std::filesystem::path& caminhoPasta,
                                                const std::string& nome);

// The certificate in `pasta` whose serial number is `numeroSerie`: each .pfx/.p12 file is opened
// with `senha`, each .pem file read as it stands, each read as above (what is refused is named in
// the log and passed over). Nothing when none matches.
std::shared_ptr<TCertificadoDigital> ProcurarCertificadoPorSerie(const std::filesystem::path& pasta,
                                                                 std::string_view numeroSerie,
                                                                 std::string_view senha);

}  // namespace vorzo::fiscal
