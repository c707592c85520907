#include "sales/fiscal/Certificado.hpp"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/provider.h>
#include <openssl/x509.h>

#include <openssl/sha.h>

#include <fcntl.h>

#include <algorithm>
#include <array>
#include <deque>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <mutex>
#include <system_error>
#include <utility>

#include "framework/Log.hpp"
#include "framework/Texto.hpp"
#include "platform/PastaSemLigacoes.hpp"
#include "sales/fiscal/ErroFiscal.hpp"

namespace vorzo::fiscal {

namespace {

std::string TextoBio(BIO* bio) {
  char* dados = nullptr;
  const long n = BIO_get_mem_data(bio, &dados);
  return std::string(dados, static_cast<std::size_t>(n));
}

std::string NormalizarSerie(std::string_view serie) {
  std::string s;
  for (char c : serie) {
    if (c == ' ' || c == ':' || c == '\t') continue;
    s += static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
  }
  const auto inicio = s.find_first_not_of('0');
  return inicio == std::string::npos ? std::string("0") : s.substr(inicio);
}

// A sale signs with the company's certificate: opening the PKCS#12 (key derivation and decryption)
// on every sale costs more than the signature. A file once opened is kept for the process, found
// by a digest of its bytes and of the password, so a changed file or password is opened anew and
// a wrong password never finds the kept one. Only what opened is kept; a few entries at most.
using DigestoPkcs12 = std::array<unsigned char, SHA256_DIGEST_LENGTH>;

DigestoPkcs12 Digerir(const std::vector<unsigned char>& bytes, std::string_view senha) {
  DigestoPkcs12 d{};
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  const unsigned long long tamanho = bytes.size();
  bool ok = ctx && EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) == 1 &&
            EVP_DigestUpdate(ctx, &tamanho, sizeof tamanho) == 1 &&
            EVP_DigestUpdate(ctx, bytes.data(), bytes.size()) == 1 &&
            EVP_DigestUpdate(ctx, senha.data(), senha.size()) == 1;
  unsigned int n = 0;
  ok = ok && EVP_DigestFinal_ex(ctx, d.data(), &n) == 1;
  EVP_MD_CTX_free(ctx);
  if (!ok) throw ErroFiscal("Certificado inválido ou senha incorreta");
  return d;
}

constexpr std::size_t kCertificadosGuardados = 8;
constexpr std::size_t kTamanhoMaximoArquivo = 1u << 20;
std::mutex guardadosMutex;
std::deque<std::pair<DigestoPkcs12, std::shared_ptr<TCertificadoDigital>>> guardados;

}  // namespace

void CarregarProvedoresOpenSsl() {
  static std::once_flag uma;
  std::call_once(uma, [] {
    OSSL_PROVIDER_load(nullptr, "default");
    OSSL_PROVIDER_load(nullptr, "legacy");
  });
}

std::shared_ptr<TCertificadoDigital> TCertificadoDigital::DePkcs12(
    const std::vector<unsigned char>& bytes, std::string_view senha) {
  CarregarProvedoresOpenSsl();
  const DigestoPkcs12 digesto = Digerir(bytes, senha);
  {
    std::lock_guard<std::mutex> trava(guardadosMutex);
    for (const auto& [d, c] : guardados)
      if (d == digesto) return c;
  }
  std::shared_ptr<TCertificadoDigital> c = Abrir(bytes, senha);
  std::lock_guard<std::mutex> trava(guardadosMutex);
  for (const auto& [d, outro] : guardados)
    if (d == digesto) return outro;  // another thread opened it meanwhile
  if (guardados.size() >= kCertificadosGuardados) guardados.pop_front();
  guardados.emplace_back(digesto, c);
  return c;
}

std::shared_ptr<TCertificadoDigital> TCertificadoDigital::Abrir(const std::vector<unsigned char>& bytes,
                                                                std::string_view senha) {
  const std::string senhaTexto(senha);
  const unsigned char* p = bytes.data();
  PKCS12* p12 = d2i_PKCS12(nullptr, &p, static_cast<long>(bytes.size()));
  EVP_PKEY* chave = nullptr;
  X509* cert = nullptr;
  STACK_OF(X509)* ca = nullptr;
  const bool ok = p12 && PKCS12_parse(p12, senhaTexto.c_str(), &chave, &cert, &ca) == 1;
  PKCS12_free(p12);
  ERR_clear_error();
  if (!ok || !chave || !cert) {
    EVP_PKEY_free(chave);
    X509_free(cert);
    sk_X509_pop_free(ca, X509_free);
    throw ErroFiscal("Certificado inválido ou senha incorreta");
  }
  std::shared_ptr<TCertificadoDigital> c(new TCertificadoDigital(chave, cert));
  // The intermediate certificates go to the TLS client with the company's own.
  BIO* bio = BIO_new(BIO_s_mem());
  for (int i = 0; ca && i < sk_X509_num(ca); ++i) PEM_write_bio_X509(bio, sk_X509_value(ca, i));
  c->cadeiaPem_ = TextoBio(bio);
  BIO_free(bio);
  sk_X509_pop_free(ca, X509_free);
  return c;
}

std::shared_ptr<TCertificadoDigital> TCertificadoDigital::DePem(std::string_view pem) {
  CarregarProvedoresOpenSsl();
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  EVP_PKEY* chave = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  ERR_clear_error();
  if (!cert || !chave) {
    EVP_PKEY_free(chave);
    X509_free(cert);
    throw ErroFiscal("Certificado PEM sem certificado ou sem chave privada");
  }
  return std::shared_ptr<TCertificadoDigital>(new TCertificadoDigital(chave, cert));
}

TCertificadoDigital::~TCertificadoDigital() {
  EVP_PKEY_free(chave_);
  X509_free(certificado_);
}

std::string TCertificadoDigital::NumeroSerie() const {
  BIGNUM* bn = ASN1_INTEGER_to_BN(X509_get0_serialNumber(certificado_), nullptr);
  char* hex = BN_bn2hex(bn);
  std::string s = hex ? hex : "";
  OPENSSL_free(hex);
  BN_free(bn);
  return NormalizarSerie(s);
}

std::string TCertificadoDigital::Titular() const {
  char nome[256] = {0};
  X509_NAME_get_text_by_NID(X509_get_subject_name(certificado_), NID_commonName, nome, sizeof nome);
  return nome;
}

std::string TCertificadoDigital::PemCertificado() const {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, certificado_);
  std::string s = TextoBio(bio);
  BIO_free(bio);
  return s;
}

std::string TCertificadoDigital::PemChavePrivada() const {
  BIO* bio = BIO_new(BIO_s_secmem());
  if (!bio) bio = BIO_new(BIO_s_mem());
  PEM_write_bio_PrivateKey(bio, chave_, nullptr, nullptr, 0, nullptr, nullptr);
  std::string s = TextoBio(bio);
  BIO_free(bio);
  return s;
}

bool MesmoNumeroSerie(std::string_view a, std::string_view b) {
  if (Trim(a).empty() || Trim(b).empty()) return false;
  return NormalizarSerie(a) == NormalizarSerie(b);
}

LeituraArquivoCertificado LerArquivoCertificado(int pasta, const std::filesystem::path& caminhoPasta,
                                                const std::string& nome) {
  LeituraArquivoCertificado l;
  const plataforma::AberturaSemLigacao a = plataforma::AbrirArquivoNaPasta(pasta, caminhoPasta, nome, O_RDONLY);
  if (!a.Aberta()) {
    if (!a.inexistente) l.recusa = a.motivo;
    return l;
  }
  std::string dados;
  if (!plataforma::LerTudo(a.fd.get(), kTamanhoMaximoArquivo, dados)) {
    l.recusa = a.lugar.string() + (errno == EFBIG ? std::string(" passa de 1 MiB") : ": " + std::string(std::strerror(errno)));
    return l;
  }
  l.lido = true;
  l.bytes.assign(dados.begin(), dados.end());
  return l;
}

std::shared_ptr<TCertificadoDigital> ProcurarCertificadoPorSerie(const std::filesystem::path& pasta,
                                                                 std::string_view numeroSerie,
                                                                 std::string_view senha) {
  if (Trim(numeroSerie).empty()) return nullptr;
  // The folder and its files are the service's user's, and a process of root looks in them too:
  // the folder reached from the station root level by level, each file opened from it without
  // following a link or waiting on a FIFO. What is refused is named in the log and passed over.
  const plataforma::AberturaSemLigacao aberta = plataforma::AbrirPastaSemLigacoes(pasta);
  if (!aberta.Aberta()) {
    if (!aberta.inexistente) GravarLog("NFCE - certificados instalados recusados: " + aberta.motivo);
    return nullptr;
  }
  std::vector<std::string> nomes;
  if (!plataforma::NomesNaPasta(aberta.fd.get(), nomes)) {
    GravarLog("NFCE - certificados instalados recusados: " + aberta.lugar.string() + ": " + std::strerror(errno));
    return nullptr;
  }
  std::sort(nomes.begin(), nomes.end());
  for (const std::string& nome : nomes) {
    const std::string ext = MinusculasAscii(std::filesystem::path(nome).extension().string());
    if (ext != ".pfx" && ext != ".p12" && ext != ".pem") continue;
    const LeituraArquivoCertificado arquivo = LerArquivoCertificado(aberta.fd.get(), aberta.lugar, nome);
    if (!arquivo.lido) {
      if (!arquivo.recusa.empty()) GravarLog("NFCE - certificado instalado recusado: " + arquivo.recusa);
      continue;
    }
    const std::vector<unsigned char>& bytes = arquivo.bytes;
    try {
      auto cert = ext == ".pem" ? TCertificadoDigital::DePem(std::string(bytes.begin(), bytes.end()))
                                : TCertificadoDigital::DePkcs12(bytes, senha);
      if (MesmoNumeroSerie(cert->NumeroSerie(), numeroSerie)) return cert;
    } catch (const ErroFiscal&) {
      // Another certificate, or one this password does not open: keep looking.
    }
  }
  return nullptr;
}

}  // namespace vorzo::fiscal
