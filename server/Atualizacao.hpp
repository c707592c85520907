#pragma once
// The server's self-update: a published build is installed only when the maker's signature over
// its manifest verifies, the manifest names this application, the published version and this
// platform, and the downloaded file matches the manifest's digest. Everything travels over HTTPS
// with the peer verified, and every transfer has a deadline and a size cap.
//
// What the maker publishes beside a build at <address>:
//   <address>           the executable;
//   <address>.manifest  a JSON object {"aplicacao", "versao", "plataforma", "sha256", "tamanho"};
//   <address>.sig       the signature over the manifest's exact bytes, in base64.
//
// The replacement keeps the previous executable as N_BKP and never leaves the folder without N:
// the backup is a second link to the running file, and the new file takes the name N by an
// atomic rename.
//
// The transfers are the program's one HTTP exchange (platform/Http).
#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "framework/Erro.hpp"

namespace vorzo {

class TIniArquivo;

// ---- One GET with a deadline ----

struct TRequisicaoHttp {
  std::string url;
  // Anything but https:// is refused before a connection is made.
  bool somenteHttps = true;
  // Trusted certificate authorities (a PEM file) for the peer; empty: the system's.
  std::filesystem::path certificadosCa;
  std::chrono::milliseconds prazo{30000};         // the whole exchange
  std::chrono::milliseconds prazoConexao{10000};  // connecting, TLS included
  std::uint64_t tamanhoMaximo = 1u << 20;         // body bytes
};

// The answer was longer than the request's cap.
class ErroRespostaGrande : public Erro {
 public:
  using Erro::Erro;
};

// Sends the GET (no redirect is followed) and hands the body to `receber` piece by piece; false
// from it ends the transfer. Answers the HTTP status. Throws vorzo::Erro when no complete answer
// came: a refused address, connection or TLS failure, the deadline, a body beyond the cap.
long ObterHttp(const TRequisicaoHttp& requisicao, const std::function<bool(std::string_view)>& receber);
// The same with the whole body as text.
std::string ObterTextoHttp(const TRequisicaoHttp& requisicao, long& status);


// ---- Versions ----

// Whether the version is dotted decimal numbers ("26.03.10.1"): digits only, parts of at least one
// digit, no blank, no sign, no empty part. Only such a version is published, staged or installed.
bool VersaoNumerica(std::string_view versao);
// The refusal of a version that is not (ends like a sentence).
std::string MotivoVersaoInvalida(std::string_view versao);

// Orders two versions, a total order: dotted decimal versions part by part as numbers (26.03.10.1
// is after 26.03.9.1; leading zeros aside, so 26.03.05.1 is 26.03.5.1), one that runs out of parts
// first, the rest equal, being the older; any other text before every such version, and among
// themselves by their bytes. Negative, zero or positive.
int CompararVersoes(std::string_view a, std::string_view b);

// ---- Verification ----

// This build's platform as manifests name it, e.g. "linux-x86_64".
std::string PlataformaAtual();

struct TManifestoAtualizacao {
  std::string aplicacao;
  std::string versao;
  std::string plataforma;
  std::string sha256;  // 64 lower-case hexadecimal digits
  std::uint64_t tamanho = 0;
};

// Throws vorzo::Erro naming the member that is missing or malformed.
TManifestoAtualizacao LerManifestoAtualizacao(std::string_view texto);

// Whether `assinaturaBase64` is a signature over `dados` by the public key in the PEM file:
// Ed25519 or Ed448 as they sign, RSA (PKCS #1 v1.5) and ECDSA over SHA-256. Throws vorzo::Erro
// when the key cannot be read.
bool AssinaturaValida(std::string_view dados, std::string_view assinaturaBase64,
                      const std::filesystem::path& chavePublica);
// The same with the key's PEM text already read.
bool AssinaturaValidaChave(std::string_view dados, std::string_view assinaturaBase64, std::string_view pem);

// ---- The update ----

// A placeholder that never resolves: SERVIDOR_ARQUIVOS names the real one.
inline constexpr const char* kServidorArquivosPadrao = "https://arquivos.zelvano.invalid";

struct TConfiguracaoAtualizacao {
  // The maker's public key (PEM). Without one no update is ever installed. It is used only under
  // the controller libraries' rule, read once through the descriptor checked, at most 64 KiB, and
  // never from a folder the update itself downloads or copies into.
  std::filesystem::path chavePublica;
  // Why the settings these came from may not decide what is installed (a process of root reading
  // a file someone else could write: LerConfiguracaoProtegida); nothing is installed while it is
  // set, and every attempt says so.
  std::string recusaConfiguracao;
  std::filesystem::path certificadosCa;
  // Where a build is fetched from when its version row has no link: <servidor>/<N>.
  std::string servidorArquivos = kServidorArquivosPadrao;
  std::chrono::seconds prazoDownload{180};
  std::uint64_t tamanhoMaximo = std::uint64_t{512} << 20;
  // Copies the verified file into the executable's folder; tests stage failures with it. Empty:
  // a copy written through to the disk.
  std::function<void(const std::filesystem::path& origem, const std::filesystem::path& destino)> copiar;
};

// Section "ATUALIZACAO" of the settings file: CHAVE_PUBLICA, CERTIFICADOS_CA, SERVIDOR_ARQUIVOS.
TConfiguracaoAtualizacao LerConfiguracaoAtualizacao(const TIniArquivo& ini);

// Downloads the build of `nome` (N) published as `versao` from `link` (the file server when
// empty) into <pasta>/TMP, verifies it and puts it in place of <pasta>/N, the previous one kept
// as <pasta>/N_BKP. True when the new executable is in place (the process must restart to run
// it); false when the update was refused or failed, every reason logged, the running executable
// kept. Never throws.
bool BaixarEInstalarAtualizacao(const TConfiguracaoAtualizacao& configuracao, const std::string& nome,
                                const std::filesystem::path& pasta, const std::string& link,
                                const std::string& versao);

// ---- The update under the service's user ----
//
// A service that runs as a user of its own may not write the executable's folder, and must not be
// able to: the configurator and /INSTALL run that executable as root. It downloads and verifies
// the build into a folder of its own (PastaPreparoAtualizacao, which /INSTALL makes for it); the
// replacement is done with root's rights at the next start, by the command systemd runs before
// the service (ExecStartPre=+<executable> /ATUALIZAR in the unit /INSTALL writes: kArgumentoInstalarAtualizacao).

// <root>/Atualizacao.
std::filesystem::path PastaPreparoAtualizacao();

// Downloads and verifies the build as BaixarEInstalarAtualizacao does, and leaves it in `preparo`:
// <preparo>/N, with the manifest's exact bytes as N.manifest and its signature as N.sig (written
// last, the manifest marks a build staged whole). True when staged: the process must restart for
// the start command to install it. False when refused or failed (every reason logged), and also
// when a staged build is still waiting (the start command never took it) or the same version was
// refused by it before (N.recusada). Never throws.
bool PrepararAtualizacao(const TConfiguracaoAtualizacao& configuracao, const std::string& nome,
                         const std::filesystem::path& preparo, const std::string& link, const std::string& versao);

// The start command, as root. When a build is staged in `preparo`, first copies it, its manifest
// and its signature into <pasta>/TMP (root's alone), never through a link; verifies the copies
// again (the signature against CHAVE_PUBLICA, which must be root's under the controller
// libraries' rule; the manifest naming N, this platform and a version newer than `versaoAtual`; the
// copy's size and digest); and only then puts the copy in place of <pasta>/N as
// BaixarEInstalarAtualizacao does, the previous one kept as N_BKP. The manifest of a build that
// did not install is kept as <preparo>/N.recusada; the other staged files are removed in any case. True when
// installed; nothing staged: false, nothing logged. Never throws.
bool InstalarAtualizacaoPreparada(const TConfiguracaoAtualizacao& configuracao, const std::string& nome,
                                  const std::filesystem::path& pasta, const std::filesystem::path& preparo,
                                  const std::string& versaoAtual);

}  // namespace vorzo
