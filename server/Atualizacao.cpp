#include "server/Atualizacao.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <vector>

#include <nlohmann/json.hpp>

#include "framework/Base64.hpp"
#include "framework/Erro.hpp"
#include "framework/Ini.hpp"
#include "framework/Log.hpp"
#include "framework/Relogio.hpp"
#include "framework/Texto.hpp"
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

// The manifest, once its signature verified and it names this build.
TManifestoAtualizacao ManifestoVerificado(const TConfiguracaoAtualizacao& c, const std::string& endereco,
                                          const std::string& nome, const std::string& versao) {
  const std::string manifesto = BaixarPequeno(c, endereco + ".manifest");
  const std::string assinatura = BaixarPequeno(c, endereco + ".sig");
  bool valida = false;
  try {
    valida = AssinaturaValida(manifesto, assinatura, c.chavePublica);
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
  if (m.versao != versao) throw Recusa("o manifesto é da versão " + m.versao + ", não da " + versao + " publicada.");
  if (m.plataforma != PlataformaAtual()) {
    throw Recusa("o manifesto é da plataforma \"" + m.plataforma + "\", não de \"" + PlataformaAtual() + "\".");
  }
  if (m.tamanho > c.tamanhoMaximo) throw Recusa("o manifesto anuncia " + std::to_string(m.tamanho) + " bytes, acima do limite.");
  return m;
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
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned tamanho = 0;
  EVP_DigestFinal_ex(md.get(), digest, &tamanho);
  if (recebidos != m.tamanho) {
    throw Recusa("o arquivo baixado tem " + std::to_string(recebidos) + " bytes; o manifesto anuncia " +
                 std::to_string(m.tamanho) + ".");
  }
  if (Hexadecimal(digest, tamanho) != m.sha256) throw Recusa("o SHA-256 do arquivo baixado não confere com o manifesto.");
}

// True when `novo` is now <pasta>/N; false when the backup could not be made (nothing changed).
// A failure after that leaves (or puts back) the previous executable as N and throws.
bool SubstituirExecutavel(const TConfiguracaoAtualizacao& c, const fs::path& novo, const fs::path& pasta,
                          const std::string& nome) {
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
    return false;
  }
  Esperar(kPausaSubstituicao);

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
  Esperar(kPausaSubstituicao);
  GravarLog("SistemaGerenciamento - SubstituirExecutavel - Concluido");
  return true;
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
  std::unique_ptr<FILE, int (*)(FILE*)> arquivo(std::fopen(chavePublica.c_str(), "rb"), std::fclose);
  if (!arquivo) throw Erro("Não foi possível ler a chave pública " + chavePublica.string());
  std::unique_ptr<EVP_PKEY, LiberarPkey> chave(PEM_read_PUBKEY(arquivo.get(), nullptr, nullptr, nullptr));
  if (!chave) throw Erro("A chave pública " + chavePublica.string() + " não é uma chave PEM válida.");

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

bool BaixarEInstalarAtualizacao(const TConfiguracaoAtualizacao& c, const std::string& nome, const fs::path& pasta,
                                const std::string& link, const std::string& versao) {
  const fs::path tmp = pasta / "TMP";
  const fs::path baixado = tmp / nome;
  const fs::path parcial = tmp / (nome + ".part");
  try {
    if (nome.empty() || nome.find('/') != std::string::npos || nome == "." || nome == "..") {
      throw Recusa("nome de aplicação inválido: \"" + nome + "\".");
    }
    fs::create_directories(tmp);
    RemoverSeExiste(baixado);
    RemoverSeExiste(parcial);

    const std::string endereco = EnderecoDownload(c, nome, link);
    GravarLog("SistemaGerenciamento - BaixarAtualizacao: " + endereco);
    // Code that replaces this program comes only from the maker, over a verified channel.
    if (!ComecaSemCaixa(endereco, "https://")) throw Recusa("o endereço não usa HTTPS: " + endereco);
    if (c.chavePublica.empty()) {
      throw Recusa("nenhuma chave pública configurada (CHAVE_PUBLICA da seção " + std::string(kSecao) + ").");
    }
    const TManifestoAtualizacao manifesto = ManifestoVerificado(c, endereco, nome, versao);
    BaixarExecutavel(c, endereco, manifesto, parcial);
    GravarLog("SistemaGerenciamento - BaixarAtualizacao - Concluida");

    fs::rename(parcial, baixado);
    fs::permissions(baixado, kPermissoesExecutavel);
    Sincronizar(baixado);
    return SubstituirExecutavel(c, baixado, pasta, nome);
  } catch (const Recusa& e) {
    RemoverSeExiste(parcial);
    GravarLogErro(std::string("SistemaGerenciamento - BaixarAtualizacao - atualização recusada: ") + e.what() +
                  " A versão em execução continua.");
  } catch (const std::exception& e) {
    RemoverSeExiste(parcial);
    GravarLogErro(NomeClasseErro(e) + "Erro: " + e.what());
  }
  return false;
}

}  // namespace vorzo
