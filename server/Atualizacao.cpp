#include "server/Atualizacao.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

#include <nlohmann/json.hpp>

#include "framework/Base64.hpp"
#include "framework/Erro.hpp"
#include "framework/Ini.hpp"
#include "framework/Log.hpp"
#include "framework/Relogio.hpp"
#include "framework/Texto.hpp"
#include "platform/BibliotecaDinamica.hpp"
#include "platform/Caminhos.hpp"
#include "platform/Descritor.hpp"
#include "platform/Http.hpp"
#include "platform/Versao.hpp"

namespace vorzo {
namespace fs = std::filesystem;

namespace {

constexpr const char* kSecao = "ATUALIZACAO";
constexpr std::uint64_t kTamanhoMaximoPequeno = 64 * 1024;  // manifest and signature
constexpr auto kPrazoPequeno = std::chrono::seconds(15);
constexpr auto kPausaSubstituicao = std::chrono::milliseconds(5000);

bool ComecaSemCaixa(std::string_view texto, std::string_view prefixo) {
  return texto.size() >= prefixo.size() && IgualSemCaixa(texto.substr(0, prefixo.size()), prefixo);
}

// ---- Digests ----

std::string Hexadecimal(const unsigned char* bytes, unsigned tamanho) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string s;
  for (unsigned i = 0; i < tamanho; ++i) {
    s += kHex[bytes[i] >> 4];
    s += kHex[bytes[i] & 0x0F];
  }
  return s;
}

struct LiberarMdCtx {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
struct LiberarPkey {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};

// ---- Files ----

// Written through to the disk, so that a power cut right after the swap finds whole files.
void Sincronizar(const fs::path& caminho) {
  const int fd = ::open(caminho.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw Erro("Não foi possível abrir " + caminho.string() + ": " + std::strerror(errno));
  const int r = ::fsync(fd);
  const int erro = errno;
  ::close(fd);
  if (r != 0) throw Erro("Não foi possível gravar " + caminho.string() + " no disco: " + std::strerror(erro));
}

void CopiarComSincronia(const fs::path& origem, const fs::path& destino) {
  fs::copy_file(origem, destino, fs::copy_options::overwrite_existing);
  Sincronizar(destino);
}

void RemoverSeExiste(const fs::path& caminho) {
  std::error_code ec;
  fs::remove(caminho, ec);
}

constexpr fs::perms kPermissoesExecutavel = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                            fs::perms::others_read | fs::perms::others_exec;

// ---- The steps ----

class Recusa : public Erro {
 public:
  using Erro::Erro;
};

// A reason as the closing line carries it, ended like a sentence.
std::string Frase(std::string texto) {
  while (!texto.empty() && (texto.back() == ' ' || texto.back() == '\n' || texto.back() == '\r')) texto.pop_back();
  if (texto.empty() || (texto.back() != '.' && texto.back() != '!' && texto.back() != '?')) texto += '.';
  return texto;
}

// The key decides which code replaces this program and the bundle whom its download trusts: one
// that someone else may have written (or swapped through a folder above it) decides nothing.
void VerificarArquivoDeConfianca(const fs::path& arquivo, const char* chave) {
  const std::string motivo = plataforma::MotivoRecusaArquivoProtegido(arquivo);
  if (!motivo.empty()) {
    throw Recusa(std::string(chave) + " da seção " + kSecao + " recusado (" + arquivo.string() + "): " + motivo + ".");
  }
}

// A key is a few hundred bytes: a file far beyond that (a build carrying a key of its own) is no key.
constexpr std::size_t kTamanhoMaximoChave = 64 * 1024;

// The key's PEM text. Without a key nothing is ever installed. It is read once, from the descriptor
// its owner and mode were checked on (a link turned between a check and a read by name would
// choose the key), and never from a folder where the update puts what it downloads or copies
// (`alheias`): a build there, carrying a key of its own, would vouch for itself.
std::string LerChavePublica(const TConfiguracaoAtualizacao& c, const std::vector<fs::path>& alheias) {
  if (!c.recusaConfiguracao.empty()) throw Recusa(Frase(c.recusaConfiguracao));
  if (c.chavePublica.empty()) {
    throw Recusa("nenhuma chave pública configurada (CHAVE_PUBLICA da seção " + std::string(kSecao) + ").");
  }
  const auto recusada = [&](const std::string& motivo) {
    return Recusa("CHAVE_PUBLICA da seção " + std::string(kSecao) + " recusado (" + c.chavePublica.string() +
                  "): " + motivo + ".");
  };
  const plataforma::ArquivoProtegido chave = plataforma::AbrirArquivoProtegido(c.chavePublica);
  if (!chave.motivo.empty()) throw recusada(chave.motivo);
  for (const fs::path& pasta : alheias) {
    std::error_code ec;
    const fs::path real = fs::weakly_canonical(pasta, ec);
    if (ec || real.empty()) continue;
    for (fs::path p = chave.real.parent_path();; p = p.parent_path()) {
      if (p == real) throw recusada("a chave não pode estar em " + pasta.string() + ", onde a atualização põe o que baixa ou copia");
      if (p == p.root_path() || p.empty()) break;
    }
  }
  std::string pem;
  if (!plataforma::LerTudo(chave.fd.get(), kTamanhoMaximoChave, pem)) {
    throw recusada(errno == EFBIG ? "o arquivo passa de " + std::to_string(kTamanhoMaximoChave) + " bytes, não é uma chave"
                                  : std::string("não foi possível lê-la: ") + std::strerror(errno));
  }
  return pem;
}

// The key, and the bundle the download trusts, once both may be used.
std::string VerificarArquivosDeConfianca(const TConfiguracaoAtualizacao& c, const std::vector<fs::path>& alheias) {
  std::string pem = LerChavePublica(c, alheias);
  if (!c.certificadosCa.empty()) VerificarArquivoDeConfianca(c.certificadosCa, "CERTIFICADOS_CA");
  return pem;
}

std::string EnderecoDownload(const TConfiguracaoAtualizacao& c, const std::string& nome, const std::string& link) {
  const std::string l = Trim(link);
  if (!l.empty()) return l;
  std::string base = Trim(c.servidorArquivos);
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base + "/" + nome;
}

TRequisicaoHttp Requisicao(const TConfiguracaoAtualizacao& c, const std::string& url, bool pequeno) {
  TRequisicaoHttp r;
  r.url = url;
  r.somenteHttps = true;
  r.certificadosCa = c.certificadosCa;
  r.prazo = pequeno ? std::chrono::milliseconds(kPrazoPequeno) : std::chrono::milliseconds(c.prazoDownload);
  r.tamanhoMaximo = pequeno ? kTamanhoMaximoPequeno : c.tamanhoMaximo;
  return r;
}

std::string BaixarPequeno(const TConfiguracaoAtualizacao& c, const std::string& url) {
  long status = 0;
  std::string corpo;
  try {
    corpo = ObterTextoHttp(Requisicao(c, url, true), status);
  } catch (const ErroRespostaGrande& e) {
    throw Recusa(e.what());
  }
  if (status < 200 || status > 299) throw Recusa(url + " respondeu " + std::to_string(status) + ".");
  return corpo;
}

// The manifest, once its signature verified against the key and it names this application and
// this platform within the size cap.
TManifestoAtualizacao VerificarManifesto(const TConfiguracaoAtualizacao& c, const std::string& chave,
                                         const std::string& manifesto, const std::string& assinatura,
                                         const std::string& nome) {
  bool valida = false;
  try {
    valida = AssinaturaValidaChave(manifesto, assinatura, chave);
  } catch (const std::exception& e) {
    throw Recusa(std::string("assinatura não verificada: ") + e.what());
  }
  if (!valida) throw Recusa("a assinatura do manifesto não confere com a chave pública " + c.chavePublica.string() + ".");

  TManifestoAtualizacao m;
  try {
    m = LerManifestoAtualizacao(manifesto);
  } catch (const std::exception& e) {
    throw Recusa(e.what());
  }
  if (m.aplicacao != nome) throw Recusa("o manifesto é da aplicação \"" + m.aplicacao + "\", não de \"" + nome + "\".");
  if (m.plataforma != PlataformaAtual()) {
    throw Recusa("o manifesto é da plataforma \"" + m.plataforma + "\", não de \"" + PlataformaAtual() + "\".");
  }
  // Only numbers can be put in order: a version of another form is newer or older than anything.
  if (!VersaoNumerica(m.versao)) throw Recusa(MotivoVersaoInvalida(m.versao));
  if (m.tamanho > c.tamanhoMaximo) throw Recusa("o manifesto anuncia " + std::to_string(m.tamanho) + " bytes, acima do limite.");
  return m;
}

// What the maker published beside the build: the manifest's exact bytes, its signature, and the
// manifest read, once it verified and names the version published.
struct TPublicacao {
  std::string manifesto;
  std::string assinatura;
  TManifestoAtualizacao m;
};

TPublicacao ManifestoVerificado(const TConfiguracaoAtualizacao& c, const std::string& chave, const std::string& endereco,
                                const std::string& nome, const std::string& versao) {
  TPublicacao p;
  p.manifesto = BaixarPequeno(c, endereco + ".manifest");
  p.assinatura = BaixarPequeno(c, endereco + ".sig");
  p.m = VerificarManifesto(c, chave, p.manifesto, p.assinatura, nome);
  if (p.m.versao != versao) throw Recusa("o manifesto é da versão " + p.m.versao + ", não da " + versao + " publicada.");
  return p;
}

// The bytes read (`qual`: "baixado", "preparado") are the build the manifest signed: its size and
// its SHA-256, whose context `md` took every byte.
void ConferirComManifesto(const TManifestoAtualizacao& m, std::uint64_t bytes, EVP_MD_CTX* md, const char* qual) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned tamanho = 0;
  EVP_DigestFinal_ex(md, digest, &tamanho);
  if (bytes != m.tamanho) {
    throw Recusa(std::string("o arquivo ") + qual + " tem " + std::to_string(bytes) + " bytes; o manifesto anuncia " +
                 std::to_string(m.tamanho) + ".");
  }
  if (Hexadecimal(digest, tamanho) != m.sha256)
    throw Recusa(std::string("o SHA-256 do arquivo ") + qual + " não confere com o manifesto.");
}

// The executable into `parcial`, checked against the manifest's size and digest.
void BaixarExecutavel(const TConfiguracaoAtualizacao& c, const std::string& endereco, const TManifestoAtualizacao& m,
                      const fs::path& parcial) {
  std::ofstream out(parcial, std::ios::binary | std::ios::trunc);
  if (!out) throw Erro("Não foi possível criar " + parcial.string());
  std::unique_ptr<EVP_MD_CTX, LiberarMdCtx> md(EVP_MD_CTX_new());
  if (!md || EVP_DigestInit_ex(md.get(), EVP_sha256(), nullptr) != 1) throw Erro("SHA-256 indisponível.");
  TRequisicaoHttp r = Requisicao(c, endereco, false);
  // One byte over the announced size is enough to tell that the file is not the one signed.
  r.tamanhoMaximo = m.tamanho + 1;
  std::uint64_t recebidos = 0;
  long status = 0;
  try {
    status = ObterHttp(r, [&](std::string_view pedaco) {
      out.write(pedaco.data(), static_cast<std::streamsize>(pedaco.size()));
      EVP_DigestUpdate(md.get(), pedaco.data(), pedaco.size());
      recebidos += pedaco.size();
      return static_cast<bool>(out);
    });
  } catch (const ErroRespostaGrande& e) {
    throw Recusa(e.what());
  }
  out.close();
  if (!out) throw Erro("Não foi possível gravar " + parcial.string());
  if (status < 200 || status > 299) throw Recusa(endereco + " respondeu " + std::to_string(status) + ".");
  ConferirComManifesto(m, recebidos, md.get(), "baixado");
}

// Puts `novo` in place of <pasta>/N. Throws when the backup cannot be made (nothing changed); a
// failure after that leaves (or puts back) the previous executable as N and throws too.
// The pauses give a running service's file a moment between the steps; the start command, which
// runs before the service, has none to give.
void SubstituirExecutavel(const TConfiguracaoAtualizacao& c, const fs::path& novo, const fs::path& pasta,
                          const std::string& nome, bool pausas = true) {
  const fs::path atual = pasta / nome;
  const fs::path backup = pasta / (nome + "_BKP");
  const fs::path entrando = pasta / ("." + nome + ".novo");
  GravarLog("SistemaGerenciamento - SubstituirExecutavel - Inicio");
  GravarLog(novo.string());
  GravarLog(atual.string());

  std::error_code ec;
  fs::remove(backup, ec);
  // The backup is a second name of the running file: N itself is never missing.
  fs::create_hard_link(atual, backup, ec);
  if (ec) {
    ec.clear();
    fs::copy_file(atual, backup, fs::copy_options::overwrite_existing, ec);
  }
  if (ec) {
    GravarLog("Erro ao renomerar " + atual.string());
    throw Erro("não foi possível guardar " + atual.string() + " como " + backup.string() + ": " + ec.message());
  }
  if (pausas) Esperar(kPausaSubstituicao);

  try {
    RemoverSeExiste(entrando);
    (c.copiar ? c.copiar : CopiarComSincronia)(novo, entrando);
    fs::permissions(entrando, kPermissoesExecutavel);
    fs::rename(entrando, atual);
    Sincronizar(pasta);
  } catch (...) {
    RemoverSeExiste(entrando);
    if (!fs::exists(atual, ec)) fs::rename(backup, atual, ec);
    GravarLogErro("SistemaGerenciamento - SubstituirExecutavel - falha; o executável anterior continua em " +
                  atual.string());
    throw;
  }
  if (pausas) Esperar(kPausaSubstituicao);
  GravarLog("SistemaGerenciamento - SubstituirExecutavel - Concluido");
}

}  // namespace

// ---- GET ----

long ObterHttp(const TRequisicaoHttp& r, const std::function<bool(std::string_view)>& receber) {
  const bool https = ComecaSemCaixa(r.url, "https://");
  if (r.somenteHttps ? !https : !(https || ComecaSemCaixa(r.url, "http://"))) {
    throw Erro("Endereço recusado (somente " + std::string(r.somenteHttps ? "HTTPS" : "HTTP ou HTTPS") +
               "): " + r.url);
  }
  plataforma::PedidoHttp pedido;
  pedido.url = r.url;
  pedido.protocolos = r.somenteHttps ? "https" : "http,https";
  pedido.agente = std::string("ZelvanoVorzo/") + versao::FileVersion;
  pedido.prazo = r.prazo;
  pedido.prazoConexao = r.prazoConexao;
  pedido.certificadosCa = r.certificadosCa;
  pedido.tamanhoMaximo = r.tamanhoMaximo;
  pedido.receber = receber;
  try {
    return plataforma::ExecutarHttp(pedido).status;
  } catch (const plataforma::ErroHttp& e) {
    switch (e.TipoFalha()) {
      case plataforma::ErroHttp::Tipo::RespostaGrande:
        throw ErroRespostaGrande("A resposta de " + r.url + " passa do limite de " + std::to_string(r.tamanhoMaximo) +
                                 " bytes.");
      case plataforma::ErroHttp::Tipo::Interrompida:
        throw Erro("A resposta de " + r.url + " não pôde ser gravada.");
      case plataforma::ErroHttp::Tipo::Cliente:
        throw Erro("Não foi possível iniciar o cliente HTTP.");
      case plataforma::ErroHttp::Tipo::TempoEsgotado:
      case plataforma::ErroHttp::Tipo::Transporte:
        break;
    }
    throw Erro("Falha ao obter " + r.url + ": " + e.what());
  }
}

std::string ObterTextoHttp(const TRequisicaoHttp& requisicao, long& status) {
  std::string corpo;
  status = ObterHttp(requisicao, [&corpo](std::string_view pedaco) {
    corpo.append(pedaco);
    return true;
  });
  return corpo;
}


// ---- Versions ----

bool VersaoNumerica(std::string_view versao) {
  if (versao.empty()) return false;
  size_t digitos = 0;
  for (const char c : versao) {
    if (c == '.') {
      if (digitos == 0) return false;
      digitos = 0;
    } else if (c >= '0' && c <= '9') {
      ++digitos;
    } else {
      return false;
    }
  }
  return digitos > 0;
}

std::string MotivoVersaoInvalida(std::string_view versao) {
  return "a versão \"" + std::string(versao) + "\" não é de números separados por pontos (como 26.03.10.1).";
}

int CompararVersoes(std::string_view a, std::string_view b) {
  const bool numericaA = VersaoNumerica(a);
  const bool numericaB = VersaoNumerica(b);
  if (numericaA != numericaB) return numericaA ? 1 : -1;
  if (!numericaA) {
    const int r = a.compare(b);
    return r < 0 ? -1 : (r > 0 ? 1 : 0);
  }
  auto parte = [](std::string_view& resto) {
    const size_t ponto = resto.find('.');
    std::string_view p = resto.substr(0, ponto);
    resto = ponto == std::string_view::npos ? std::string_view() : resto.substr(ponto + 1);
    // By their digits, leading zeros aside: no number is too long to compare.
    p.remove_prefix(std::min(p.find_first_not_of('0'), p.size()));
    return p;
  };
  while (!a.empty() && !b.empty()) {
    const std::string_view pa = parte(a);
    const std::string_view pb = parte(b);
    const int r = pa.size() != pb.size() ? (pa.size() < pb.size() ? -1 : 1) : pa.compare(pb);
    if (r != 0) return r < 0 ? -1 : 1;
  }
  if (a.empty() && b.empty()) return 0;
  return a.empty() ? -1 : 1;
}

// ---- Verification ----

std::string PlataformaAtual() {
#if defined(__x86_64__)
  return "linux-x86_64";
#elif defined(__aarch64__)
  return "linux-aarch64";
#elif defined(__i386__)
  return "linux-i386";
#elif defined(__arm__)
  return "linux-arm";
#else
  return "linux-desconhecida";
#endif
}

TManifestoAtualizacao LerManifestoAtualizacao(std::string_view texto) {
  const nlohmann::json j = nlohmann::json::parse(texto, nullptr, false);
  if (!j.is_object()) throw Erro("O manifesto da atualização não é um objeto JSON.");
  auto texto_ = [&](const char* nome) {
    auto it = j.find(nome);
    if (it == j.end() || !it->is_string() || it->get<std::string>().empty()) {
      throw Erro(std::string("O manifesto da atualização não traz \"") + nome + "\".");
    }
    return it->get<std::string>();
  };
  TManifestoAtualizacao m;
  m.aplicacao = texto_("aplicacao");
  m.versao = texto_("versao");
  m.plataforma = texto_("plataforma");
  m.sha256 = MinusculasAscii(texto_("sha256"));
  if (m.sha256.size() != 64 || m.sha256.find_first_not_of("0123456789abcdef") != std::string::npos) {
    throw Erro("O manifesto da atualização traz um \"sha256\" inválido.");
  }
  auto tamanho = j.find("tamanho");
  if (tamanho == j.end() || !tamanho->is_number_unsigned()) {
    throw Erro("O manifesto da atualização não traz \"tamanho\".");
  }
  m.tamanho = tamanho->get<std::uint64_t>();
  return m;
}

bool AssinaturaValida(std::string_view dados, std::string_view assinaturaBase64, const fs::path& chavePublica) {
  if (chavePublica.empty()) throw Erro("Nenhuma chave pública configurada para verificar atualizações.");
  std::ifstream in(chavePublica, std::ios::binary);
  if (!in) throw Erro("Não foi possível ler a chave pública " + chavePublica.string());
  const std::string pem((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  try {
    return AssinaturaValidaChave(dados, assinaturaBase64, pem);
  } catch (const Erro&) {
    throw Erro("A chave pública " + chavePublica.string() + " não é uma chave PEM válida.");
  }
}

bool AssinaturaValidaChave(std::string_view dados, std::string_view assinaturaBase64, std::string_view pem) {
  std::unique_ptr<BIO, int (*)(BIO*)> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), BIO_free);
  std::unique_ptr<EVP_PKEY, LiberarPkey> chave(bio ? PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr)
                                                   : nullptr);
  if (!chave) throw Erro("A chave pública não é uma chave PEM válida.");

  const auto decodificada = DecodificarBase64(assinaturaBase64);
  if (!decodificada || decodificada->empty()) return false;
  const std::vector<unsigned char>& assinatura = *decodificada;

  const int tipo = EVP_PKEY_get_base_id(chave.get());
  const EVP_MD* md = (tipo == EVP_PKEY_ED25519 || tipo == EVP_PKEY_ED448) ? nullptr : EVP_sha256();
  std::unique_ptr<EVP_MD_CTX, LiberarMdCtx> ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, md, nullptr, chave.get()) != 1) return false;
  return EVP_DigestVerify(ctx.get(), assinatura.data(), assinatura.size(),
                          reinterpret_cast<const unsigned char*>(dados.data()), dados.size()) == 1;
}

// ---- The update ----

TConfiguracaoAtualizacao LerConfiguracaoAtualizacao(const TIniArquivo& ini) {
  TConfiguracaoAtualizacao c;
  c.chavePublica = ini.Ler(kSecao, "CHAVE_PUBLICA");
  c.certificadosCa = ini.Ler(kSecao, "CERTIFICADOS_CA");
  if (const std::string s = ini.Ler(kSecao, "SERVIDOR_ARQUIVOS"); !s.empty()) c.servidorArquivos = s;
  return c;
}

namespace {

// Every way an update ends without installing: the refusals and the failures, both closing with
// the same words, so that a technician reads one form. `limpar` removes what the attempt left.
bool Tentar(const char* rotina, const std::function<bool()>& passo, const std::function<void()>& limpar) {
  try {
    return passo();
  } catch (const Recusa& e) {
    limpar();
    GravarLogErro(std::string("SistemaGerenciamento - ") + rotina + " - atualização recusada: " + e.what() +
                  " A versão em execução continua.");
  } catch (const std::exception& e) {
    limpar();
    GravarLogErro(std::string("SistemaGerenciamento - ") + rotina + " - atualização falhou: " + Frase(e.what()) +
                  " A versão em execução continua.");
  }
  return false;
}

void VerificarNome(const std::string& nome) {
  if (nome.empty() || nome.find('/') != std::string::npos || nome == "." || nome == "..") {
    throw Recusa("nome de aplicação inválido: \"" + nome + "\".");
  }
}

// The download's address, once the settings allow a download from it at all; `chave` gets the
// key's text. `alheias`: the folders the download writes into.
std::string EnderecoPermitido(const TConfiguracaoAtualizacao& c, const std::string& nome, const std::string& link,
                              const std::vector<fs::path>& alheias, std::string& chave) {
  const std::string endereco = EnderecoDownload(c, nome, link);
  GravarLog("SistemaGerenciamento - BaixarAtualizacao: " + endereco);
  // Code that replaces this program comes only from the maker, over a verified channel.
  if (!ComecaSemCaixa(endereco, "https://")) throw Recusa("o endereço não usa HTTPS: " + endereco);
  chave = VerificarArquivosDeConfianca(c, alheias);
  return endereco;
}

// A whole small file written beside its final name and renamed over it.
void GravarInteiro(const fs::path& destino, std::string_view conteudo) {
  const fs::path temporario = destino.string() + ".tmp";
  {
    std::ofstream out(temporario, std::ios::binary | std::ios::trunc);
    out.write(conteudo.data(), static_cast<std::streamsize>(conteudo.size()));
    out.close();
    if (!out) throw Erro("Não foi possível gravar " + temporario.string());
  }
  Sincronizar(temporario);
  fs::rename(temporario, destino);
}

// The staged files of N in the user's folder.
struct TPreparada {
  fs::path executavel, manifesto, assinatura, recusada;
  TPreparada(const fs::path& preparo, const std::string& nome)
      : executavel(preparo / nome),
        manifesto(preparo / (nome + ".manifest")),
        assinatura(preparo / (nome + ".sig")),
        recusada(preparo / (nome + ".recusada")) {}
};

bool Existe(const fs::path& caminho) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(caminho, ec));
}

// A file of the user's folder read by root: never through a link, only a regular file, at most
// `maximo` bytes; `receber` gets it piece by piece.
void LerDoUsuario(const fs::path& arquivo, std::uint64_t maximo, const std::function<void(std::string_view)>& receber) {
  const plataforma::Descritor fd(::open(arquivo.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd.Aberto()) throw Recusa("não foi possível abrir " + arquivo.string() + ": " + std::strerror(errno) + ".");
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    throw Recusa(arquivo.string() + " não é um arquivo comum.");
  }
  std::uint64_t lidos = 0;
  char buffer[64 * 1024];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw Erro("Não foi possível ler " + arquivo.string() + ": " + std::strerror(errno));
    }
    if (n == 0) break;
    lidos += static_cast<std::uint64_t>(n);
    if (lidos > maximo) throw Recusa(arquivo.string() + " passa do limite de " + std::to_string(maximo) + " bytes.");
    receber(std::string_view(buffer, static_cast<size_t>(n)));
  }
}

std::string LerTextoDoUsuario(const fs::path& arquivo) {
  std::string texto;
  LerDoUsuario(arquivo, kTamanhoMaximoPequeno, [&texto](std::string_view p) { texto.append(p); });
  return texto;
}

// The version a manifest text names, without trusting it: only to tell which version it was.
std::string VersaoDoManifesto(const fs::path& arquivo) {
  try {
    return LerManifestoAtualizacao(LerTextoDoUsuario(arquivo)).versao;
  } catch (const std::exception&) {
    return {};
  }
}

// <pasta>/TMP as a folder only this process's user (root) reaches.
void PastaSomenteMinha(const fs::path& pasta) {
  if (::mkdir(pasta.c_str(), 0700) != 0 && errno != EEXIST) {
    throw Erro("Não foi possível criar a pasta " + pasta.string() + ": " + std::strerror(errno));
  }
  const plataforma::Descritor fd(::open(pasta.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat st {};
  if (!fd.Aberto() || ::fstat(fd.get(), &st) != 0 || st.st_uid != ::geteuid()) {
    throw Recusa("a pasta " + pasta.string() + " não é uma pasta deste usuário.");
  }
  if (::fchmod(fd.get(), 0700) != 0) {
    throw Erro("Não foi possível restringir a pasta " + pasta.string() + ": " + std::strerror(errno));
  }
}

}  // namespace

bool BaixarEInstalarAtualizacao(const TConfiguracaoAtualizacao& c, const std::string& nome, const fs::path& pasta,
                                const std::string& link, const std::string& versao) {
  const fs::path tmp = pasta / "TMP";
  const fs::path baixado = tmp / nome;
  const fs::path parcial = tmp / (nome + ".part");
  return Tentar(
      "BaixarAtualizacao",
      [&] {
        VerificarNome(nome);
        fs::create_directories(tmp);
        RemoverSeExiste(baixado);
        RemoverSeExiste(parcial);
        std::string chave;
        const std::string endereco = EnderecoPermitido(c, nome, link, {tmp}, chave);
        const TPublicacao publicacao = ManifestoVerificado(c, chave, endereco, nome, versao);
        BaixarExecutavel(c, endereco, publicacao.m, parcial);
        GravarLog("SistemaGerenciamento - BaixarAtualizacao - Concluida");

        fs::rename(parcial, baixado);
        fs::permissions(baixado, kPermissoesExecutavel);
        Sincronizar(baixado);
        SubstituirExecutavel(c, baixado, pasta, nome);
        return true;
      },
      [&] { RemoverSeExiste(parcial); });
}

fs::path PastaPreparoAtualizacao() { return plataforma::RaizMirtelo() / "Atualizacao"; }

bool PrepararAtualizacao(const TConfiguracaoAtualizacao& c, const std::string& nome, const fs::path& preparo,
                         const std::string& link, const std::string& versao) {
  const TPreparada f(preparo, nome);
  const fs::path parcial = preparo / (nome + ".part");
  return Tentar(
      "BaixarAtualizacao",
      [&] {
        VerificarNome(nome);
        std::error_code ec;
        if (!fs::is_directory(preparo, ec)) {
          throw Recusa("a pasta de preparo " + preparo.string() + " não existe; /INSTALL a cria para o usuário do " +
                       "serviço.");
        }
        // The start command consumes what is staged: a build still here was never taken.
        if (Existe(f.manifesto)) {
          throw Recusa("a atualização preparada em " + preparo.string() + " não foi instalada no início do serviço; " +
                       "a unidade precisa do comando de início que /INSTALL grava (rode /INSTALL de novo).");
        }
        if (Existe(f.recusada)) {
          if (VersaoDoManifesto(f.recusada) == versao) {
            throw Recusa("a versão " + versao + " foi recusada no início do serviço (o motivo está no log); ela não " +
                         "é preparada de novo.");
          }
          RemoverSeExiste(f.recusada);
        }
        for (const fs::path& p : {f.executavel, f.assinatura, parcial}) RemoverSeExiste(p);

        std::string chave;
        const std::string endereco = EnderecoPermitido(c, nome, link, {preparo}, chave);
        const TPublicacao publicacao = ManifestoVerificado(c, chave, endereco, nome, versao);
        BaixarExecutavel(c, endereco, publicacao.m, parcial);
        GravarLog("SistemaGerenciamento - BaixarAtualizacao - Concluida");
        fs::rename(parcial, f.executavel);
        Sincronizar(f.executavel);
        GravarInteiro(f.assinatura, publicacao.assinatura);
        // Last: a manifest in the folder is a build staged whole.
        GravarInteiro(f.manifesto, publicacao.manifesto);
        Sincronizar(preparo);
        GravarLog("SistemaGerenciamento - BaixarAtualizacao - versão " + versao + " preparada em " +
                  preparo.string() + "; o próximo início do serviço a instala.");
        return true;
      },
      [&] {
        for (const fs::path& p : {parcial, f.executavel, f.assinatura}) RemoverSeExiste(p);
      });
}

bool InstalarAtualizacaoPreparada(const TConfiguracaoAtualizacao& c, const std::string& nome, const fs::path& pasta,
                                  const fs::path& preparo, const std::string& versaoAtual) {
  const TPreparada f(preparo, nome);
  if (!Existe(f.manifesto)) return false;
  const fs::path tmp = pasta / "TMP";
  const fs::path copia = tmp / nome;
  GravarLog("SistemaGerenciamento - InstalarAtualizacaoPreparada - Inicio: " + preparo.string());
  const bool instalada = Tentar(
      "InstalarAtualizacaoPreparada",
      [&] {
        VerificarNome(nome);
        PastaSomenteMinha(tmp);
        RemoverSeExiste(copia);
        // Everything read once, into root's folder, and only the copies are verified and used:
        // the user may change its folder at any moment.
        const std::string manifesto = LerTextoDoUsuario(f.manifesto);
        const std::string assinatura = LerTextoDoUsuario(f.assinatura);
        std::unique_ptr<EVP_MD_CTX, LiberarMdCtx> md(EVP_MD_CTX_new());
        if (!md || EVP_DigestInit_ex(md.get(), EVP_sha256(), nullptr) != 1) throw Erro("SHA-256 indisponível.");
        std::uint64_t copiados = 0;
        {
          std::ofstream out(copia, std::ios::binary | std::ios::trunc);
          if (!out) throw Erro("Não foi possível criar " + copia.string());
          LerDoUsuario(f.executavel, c.tamanhoMaximo, [&](std::string_view p) {
            out.write(p.data(), static_cast<std::streamsize>(p.size()));
            EVP_DigestUpdate(md.get(), p.data(), p.size());
            copiados += p.size();
          });
          out.close();
          if (!out) throw Erro("Não foi possível gravar " + copia.string());
        }
        // As root: only a key of root's, in folders only root may change, decides; never one where
        // this very copy was made or the user staged it.
        const std::string chave = LerChavePublica(c, {tmp, preparo});
        const TManifestoAtualizacao m = VerificarManifesto(c, chave, manifesto, assinatura, nome);
        // A signed older build is still an older build: nobody takes the station back through it.
        if (CompararVersoes(m.versao, versaoAtual) <= 0) {
          throw Recusa("a versão preparada " + m.versao + " não é mais nova que a " + versaoAtual + " em execução.");
        }
        ConferirComManifesto(m, copiados, md.get(), "preparado");
        fs::permissions(copia, kPermissoesExecutavel);
        Sincronizar(copia);
        SubstituirExecutavel(c, copia, pasta, nome, /*pausas=*/false);
        GravarLog("SistemaGerenciamento - InstalarAtualizacaoPreparada - versão " + m.versao + " instalada.");
        return true;
      },
      [&] { RemoverSeExiste(copia); });
  // The service does not stage a version that did not install again (a start that failed on it once
  // would fail at every restart that staging it again asks for): its manifest stays as the mark.
  std::error_code ec;
  if (!instalada) fs::rename(f.manifesto, f.recusada, ec);
  for (const fs::path& p : {f.executavel, f.assinatura, f.manifesto}) RemoverSeExiste(p);
  return instalada;
}

}  // namespace vorzo
