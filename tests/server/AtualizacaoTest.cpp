// The self-update against a file server on loopback TLS (a throwaway self-signed certificate made
// here), with builds signed by keys made here: what is installed, what is refused, and the
// update check of system management over the test database.
#include <gtest/gtest.h>
#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <grp.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "framework/Aplicacao.hpp"
#include "framework/Banco.hpp"
#include "records/ClienteCloud.hpp"
#include "support/EsquemaTeste.hpp"
#include "framework/Log.hpp"
#include "framework/Relogio.hpp"
#include "platform/Caminhos.hpp"
#include "platform/Processos.hpp"
#include "platform/Servicos.hpp"
#include "server/Atualizacao.hpp"
#include "server/SistemaGerenciamento.hpp"
#include "support/BancoTeste.hpp"
#include "support/ServidorHttpLocal.hpp"
#include "support/Suporte.hpp"

namespace vorzo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using teste::GravarArquivo;
using teste::LerArquivoInteiro;
using teste::LerLog;

using teste::Contem;
using teste::Vezes;

// ---- Keys, signatures and a certificate ----

struct LiberarPkey {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
using Chave = std::unique_ptr<EVP_PKEY, LiberarPkey>;

Chave GerarChave(const std::string& tipo) {
  if (tipo == "ED25519") return Chave(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"));
  if (tipo == "RSA") return Chave(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<size_t>(2048)));
  return Chave(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
}

std::string Pem(const std::function<int(BIO*)>& escrever) {
  BIO* bio = BIO_new(BIO_s_mem());
  escrever(bio);
  char* dados = nullptr;
  const long n = BIO_get_mem_data(bio, &dados);
  std::string texto(dados, static_cast<size_t>(n));
  BIO_free(bio);
  return texto;
}

std::string PemPublica(EVP_PKEY* k) {
  return Pem([k](BIO* b) { return PEM_write_bio_PUBKEY(b, k); });
}
std::string PemPrivada(EVP_PKEY* k) {
  return Pem([k](BIO* b) { return PEM_write_bio_PrivateKey(b, k, nullptr, nullptr, 0, nullptr, nullptr); });
}

std::string Assinar(EVP_PKEY* k, std::string_view dados) {
  const EVP_MD* md = EVP_PKEY_get_base_id(k) == EVP_PKEY_ED25519 ? nullptr : EVP_sha256();
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_DigestSignInit(ctx, nullptr, md, nullptr, k);
  const auto* bytes = reinterpret_cast<const unsigned char*>(dados.data());
  size_t n = 0;
  EVP_DigestSign(ctx, nullptr, &n, bytes, dados.size());
  std::vector<unsigned char> assinatura(n);
  EVP_DigestSign(ctx, assinatura.data(), &n, bytes, dados.size());
  EVP_MD_CTX_free(ctx);
  std::string base64(4 * ((n + 2) / 3) + 1, '\0');
  base64.resize(static_cast<size_t>(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(base64.data()), assinatura.data(),
                                                    static_cast<int>(n))));
  return base64;
}

std::string Sha256(std::string_view dados) {
  unsigned char d[EVP_MAX_MD_SIZE];
  unsigned n = 0;
  EVP_Digest(dados.data(), dados.size(), d, &n, EVP_sha256(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string s;
  for (unsigned i = 0; i < n; ++i) {
    s += kHex[d[i] >> 4];
    s += kHex[d[i] & 0x0F];
  }
  return s;
}

// Self-signed for 127.0.0.1, usable as its own trust anchor.
std::string Certificado(EVP_PKEY* k) {
  X509* x = X509_new();
  X509_set_version(x, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(x), 1);
  X509_gmtime_adj(X509_getm_notBefore(x), -3600);
  X509_gmtime_adj(X509_getm_notAfter(x), 86400);
  X509_set_pubkey(x, k);
  X509_NAME* nome = X509_get_subject_name(x);
  X509_NAME_add_entry_by_txt(nome, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
  X509_set_issuer_name(x, nome);
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, x, x, nullptr, nullptr, 0);
  for (auto [nid, valor] : {std::pair{NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost"},
                            std::pair{NID_basic_constraints, "critical,CA:TRUE"}}) {
    X509_EXTENSION* e = X509V3_EXT_conf_nid(nullptr, &ctx, nid, valor);
    X509_add_ext(x, e, -1);
    X509_EXTENSION_free(e);
  }
  X509_sign(x, k, EVP_sha256());
  std::string pem = Pem([x](BIO* b) { return PEM_write_bio_X509(b, x); });
  X509_free(x);
  return pem;
}

// ---- A file server on loopback ----

class ServidorArquivos {
 public:
  // TLS with the given certificate and key files; plain HTTP without them.
  explicit ServidorArquivos(const fs::path& certificado = {}, const fs::path& chave = {})
      : servidor_([this](const httplib::Request& req, httplib::Response& res) { Atender(req, res); }, certificado,
                  chave) {}
  void Arquivo(const std::string& caminho, std::string conteudo) {
    std::lock_guard l(m_);
    arquivos_[caminho] = std::move(conteudo);
  }
  void Remover(const std::string& caminho) {
    std::lock_guard l(m_);
    arquivos_.erase(caminho);
  }
  std::vector<std::string> Pedidos() const {
    std::lock_guard l(m_);
    return pedidos_;
  }
  std::string Endereco(const std::string& caminho) const { return servidor_.Endereco(caminho); }
  bool Ativo() const { return servidor_.Ativo(); }

 private:
  void Atender(const httplib::Request& req, httplib::Response& res) {
    std::lock_guard l(m_);
    pedidos_.push_back(req.path);
    auto it = arquivos_.find(req.path);
    if (it == arquivos_.end()) {
      res.status = 404;
      res.set_content("nao ha", "text/plain");
      return;
    }
    res.status = 200;
    res.set_content(it->second, "application/octet-stream");
  }

  mutable std::mutex m_;
  std::map<std::string, std::string> arquivos_;
  std::vector<std::string> pedidos_;
  // Last, so that it stops before the state its handler uses goes.
  teste::ServidorHttpLocal servidor_;
};

// What the maker publishes for one build.
struct Publicacao {
  std::string executavel;
  std::string manifesto;
  std::string assinatura;
};

std::string Manifesto(const std::string& binario, const std::string& aplicacao, const std::string& versao,
                      const std::string& plataforma) {
  nlohmann::ordered_json m;
  m["aplicacao"] = aplicacao;
  m["versao"] = versao;
  m["plataforma"] = plataforma;
  m["sha256"] = Sha256(binario);
  m["tamanho"] = binario.size();
  return m.dump();
}

Publicacao Publicar(EVP_PKEY* chave, const std::string& binario, const std::string& versao = "26.03.6.1",
                    const std::string& aplicacao = "ZelvanoVorzo", const std::string& plataforma = PlataformaAtual()) {
  Publicacao p;
  p.executavel = binario;
  p.manifesto = Manifesto(binario, aplicacao, versao, plataforma);
  p.assinatura = Assinar(chave, p.manifesto);
  return p;
}

void Servir(ServidorArquivos& s, const std::string& caminho, const Publicacao& p) {
  s.Arquivo(caminho, p.executavel);
  s.Arquivo(caminho + ".manifest", p.manifesto);
  s.Arquivo(caminho + ".sig", p.assinatura);
}

// Keys made once per test process: the maker's, another one, the TLS key and its certificate.
struct Material {
  Chave fabricante = GerarChave("ED25519");
  Chave outra = GerarChave("ED25519");
  Chave tls = GerarChave("EC");
  std::string certificado = Certificado(tls.get());
};
const Material& Chaves() {
  static const Material m;
  return m;
}

const std::string kAntigo = "binario antigo 26.03.5.1";
const std::string kNovo = std::string("\x7f" "ELF binario novo 26.03.6.1 ") + std::string(3000, 'x');

// The folder the files of one test live in: the executable's, the keys, the certificate.
class AtualizacaoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    DefinirEspera([this](std::chrono::milliseconds d) {
      std::lock_guard l(mEsperas_);
      esperas_.push_back(d);
    });
    fs::create_directories(bin_);
    GravarArquivo(bin_ / "ZelvanoVorzo", kAntigo);
    GravarArquivo(pasta_ / "fabricante.pem", PemPublica(Chaves().fabricante.get()));
    GravarArquivo(pasta_ / "ca.pem", Chaves().certificado);
    GravarArquivo(pasta_ / "tls.key", PemPrivada(Chaves().tls.get()));
    https_ = std::make_unique<ServidorArquivos>(pasta_ / "ca.pem", pasta_ / "tls.key");
    ASSERT_TRUE(https_->Ativo());
    configuracao_.chavePublica = pasta_ / "fabricante.pem";
    configuracao_.certificadosCa = pasta_ / "ca.pem";
    configuracao_.servidorArquivos = https_->Endereco("/arquivos/");
  }
  void TearDown() override {
    https_.reset();
    DefinirEspera({});
  }

  bool Instalar(const std::string& link, const std::string& versao = "26.03.6.1") {
    return BaixarEInstalarAtualizacao(configuracao_, "ZelvanoVorzo", bin_, link, versao);
  }
  std::string Log() { return LerLog(); }
  std::vector<std::chrono::milliseconds> Esperas() {
    std::lock_guard l(mEsperas_);
    return esperas_;
  }

  teste::RaizTemporaria raiz_;
  teste::PastaTemporaria pasta_;
  fs::path bin_ = pasta_ / "bin";
  std::unique_ptr<ServidorArquivos> https_;
  TConfiguracaoAtualizacao configuracao_;
  std::mutex mEsperas_;
  std::vector<std::chrono::milliseconds> esperas_;
};

// ---- Pieces ----

TEST(AtualizacaoAssinatura, SoAChaveDoFabricanteSobreOsMesmosBytes) {
  teste::PastaTemporaria pasta;
  const std::string dados = R"({"aplicacao":"ZelvanoVorzo","versao":"26.03.6.1"})";
  struct Caso {
    const char* nome;
    std::string tipoChave;
    bool outraChave;
    std::string assinado;
    std::function<std::string(std::string)> mexer;
    bool valida;
  };
  const std::vector<Caso> casos = {
      {"Ed25519", "ED25519", false, dados, {}, true},
      {"RSA com SHA-256", "RSA", false, dados, {}, true},
      {"ECDSA com SHA-256", "EC", false, dados, {}, true},
      {"dados alterados", "ED25519", false, dados + " ", {}, false},
      {"outra chave", "ED25519", true, dados, {}, false},
      {"assinatura truncada", "ED25519", false, dados, [](std::string s) { return s.substr(0, s.size() / 2); }, false},
      {"nao e base64", "ED25519", false, dados, [](std::string) { return std::string("**nada**"); }, false},
      {"vazia", "ED25519", false, dados, [](std::string) { return std::string(); }, false},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    Chave chave = GerarChave(c.tipoChave);
    Chave assinante = c.outraChave ? GerarChave(c.tipoChave) : nullptr;
    GravarArquivo(pasta / "chave.pem", PemPublica(chave.get()));
    std::string assinatura = Assinar(assinante ? assinante.get() : chave.get(), c.assinado);
    if (c.mexer) assinatura = c.mexer(assinatura);
    EXPECT_EQ(AssinaturaValida(dados, assinatura, pasta / "chave.pem"), c.valida);
  }
  GravarArquivo(pasta / "ruim.pem", "isto nao e uma chave");
  EXPECT_THROW(AssinaturaValida(dados, "AAAA", pasta / "ruim.pem"), Erro);
  EXPECT_THROW(AssinaturaValida(dados, "AAAA", pasta / "ausente.pem"), Erro);
  EXPECT_THROW(AssinaturaValida(dados, "AAAA", ""), Erro);
}

TEST(AtualizacaoVersoes, ParteAParteComoNumeros) {
  struct Caso {
    const char* a;
    const char* b;
    int ordem;
  };
  const Caso casos[] = {
      {"26.03.10.1", "26.03.5.1", 1},
      {"26.03.10.1", "26.03.9.1", 1},
      {"26.03.9.1", "26.03.10.1", -1},
      {"26.03.5.1", "26.03.5.1", 0},
      {"26.03.05.1", "26.03.5.1", 0},
      {"26.03.5.1", "26.03.5.2", -1},
      {"27.01.1.1", "26.12.99.99", 1},
      // A version with a part fewer, the rest equal, is the older.
      {"26.03.5", "26.03.5.1", -1},
      {"26.03.5.1", "26.03.5", 1},
      // Far beyond any integer type: still by their digits.
      {"26.03.123456789012345678901234567890.1", "26.03.99.1", 1},
      // What is not dotted numbers comes before every version that is, however it reads.
      {"26.03.9-hotfix", "26.03.10", -1},
      {"26.03.10-rc1", "26.03.9", -1},
      {"nova", "0.1", -1},
      {"26.03.10.", "26.03.9", -1},
      {" 26.03.10", "26.03.9", -1},
      {"", "26.03.5.1", -1},
      {"", "", 0},
  };
  for (const Caso& c : casos) {
    EXPECT_EQ(CompararVersoes(c.a, c.b), c.ordem) << c.a << " x " << c.b;
    EXPECT_EQ(CompararVersoes(c.b, c.a), -c.ordem) << c.b << " x " << c.a;
  }
  // A total order: no three versions go round in a circle, whatever their form.
  const std::vector<std::string> versoes = {"26.03.9", "26.03.10", "26.03.10-rc1", "26.03.9-hotfix", "nova", "",
                                            "26.03.10.", "1..2", "26.03.09", "26.3.10", " 26.03.10", "+1"};
  for (const std::string& a : versoes) {
    for (const std::string& b : versoes) {
      for (const std::string& c : versoes) {
        if (CompararVersoes(a, b) <= 0 && CompararVersoes(b, c) <= 0) {
          EXPECT_LE(CompararVersoes(a, c), 0) << a << " <= " << b << " <= " << c;
        }
      }
    }
  }
}

TEST(AtualizacaoVersoes, SoNumerosSeparadosPorPontos) {
  for (const char* v : {"26.03.10.1", "1", "0.0", "26.03.123456789012345678901234567890"}) {
    EXPECT_TRUE(VersaoNumerica(v)) << v;
  }
  for (const char* v : {"", "26.03.9-hotfix", "nova", "26.03.10.", ".26", "26..03", " 26.03", "26.03 ", "+1", "-1",
                        "26,03", "２６"}) {
    EXPECT_FALSE(VersaoNumerica(v)) << v;
  }
}

TEST(AtualizacaoManifesto, CamposExigidos) {
  const std::string sha(64, 'a');
  const TManifestoAtualizacao m = LerManifestoAtualizacao(
      R"({"aplicacao":"ZelvanoVorzo","versao":"26.03.6.1","plataforma":"linux-x86_64","sha256":")" +
      std::string(64, 'A') + R"(","tamanho":1234})");
  EXPECT_EQ(m.aplicacao, "ZelvanoVorzo");
  EXPECT_EQ(m.versao, "26.03.6.1");
  EXPECT_EQ(m.plataforma, "linux-x86_64");
  EXPECT_EQ(m.sha256, sha);
  EXPECT_EQ(m.tamanho, 1234u);
  const std::vector<std::string> invalidos = {
      "",
      "[]",
      R"({"versao":"1","plataforma":"p","sha256":")" + sha + R"(","tamanho":1})",
      R"({"aplicacao":"a","plataforma":"p","sha256":")" + sha + R"(","tamanho":1})",
      R"({"aplicacao":"a","versao":"1","sha256":")" + sha + R"(","tamanho":1})",
      R"({"aplicacao":"a","versao":"1","plataforma":"p","sha256":"abc","tamanho":1})",
      R"({"aplicacao":"a","versao":"1","plataforma":"p","sha256":")" + std::string(64, 'g') + R"(","tamanho":1})",
      R"({"aplicacao":"a","versao":"1","plataforma":"p","sha256":")" + sha + R"(","tamanho":-1})",
      R"({"aplicacao":"a","versao":"1","plataforma":"p","sha256":")" + sha + R"(","tamanho":"1"})",
      R"({"aplicacao":"","versao":"1","plataforma":"p","sha256":")" + sha + R"(","tamanho":1})",
  };
  for (const std::string& texto : invalidos) EXPECT_THROW(LerManifestoAtualizacao(texto), Erro) << texto;
}

// ---- Installing ----

TEST_F(AtualizacaoTest, InstalaAVersaoAssinadaGuardandoAAnterior) {
  struct Caso {
    const char* nome;
    std::string link;
    std::string caminho;  // where the file server is asked
  };
  const std::vector<Caso> casos = {
      {"link da versao", https_->Endereco("/builds/ZelvanoVorzo-26.03.6.1"), "/builds/ZelvanoVorzo-26.03.6.1"},
      {"sem link: servidor de arquivos", "", "/arquivos/ZelvanoVorzo"},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    GravarArquivo(bin_ / "ZelvanoVorzo", kAntigo);
    fs::remove(bin_ / "ZelvanoVorzo_BKP");
    Servir(*https_, c.caminho, Publicar(Chaves().fabricante.get(), kNovo));
    const size_t pedidosAntes = https_->Pedidos().size();

    ASSERT_TRUE(Instalar(c.link)) << Log();
    EXPECT_EQ(LerArquivoInteiro(bin_ / "ZelvanoVorzo"), kNovo);
    EXPECT_EQ(LerArquivoInteiro(bin_ / "ZelvanoVorzo_BKP"), kAntigo);
    EXPECT_EQ(LerArquivoInteiro(bin_ / "TMP" / "ZelvanoVorzo"), kNovo);
    EXPECT_FALSE(fs::exists(bin_ / "TMP" / "ZelvanoVorzo.part"));
    EXPECT_FALSE(fs::exists(bin_ / ".ZelvanoVorzo.novo"));
    const fs::perms p = fs::status(bin_ / "ZelvanoVorzo").permissions();
    EXPECT_NE(p & fs::perms::owner_exec, fs::perms::none);
    EXPECT_NE(p & fs::perms::others_exec, fs::perms::none);
    const std::vector<std::string> todos = https_->Pedidos();
    const std::vector<std::string> pedidos(todos.begin() + static_cast<long>(pedidosAntes), todos.end());
    EXPECT_EQ(pedidos, (std::vector<std::string>{c.caminho + ".manifest", c.caminho + ".sig", c.caminho}));

    const std::string log = Log();
    const std::vector<std::string> ordem = {
        "SistemaGerenciamento - BaixarAtualizacao: " + https_->Endereco(c.caminho),
        "SistemaGerenciamento - BaixarAtualizacao - Concluida",
        "SistemaGerenciamento - SubstituirExecutavel - Inicio",
        (bin_ / "TMP" / "ZelvanoVorzo").string(),
        "SistemaGerenciamento - SubstituirExecutavel - Concluido",
    };
    size_t pos = 0;
    for (const std::string& linha : ordem) {
      const size_t achado = log.find(linha, pos);
      ASSERT_NE(achado, std::string::npos) << linha << "\n" << log;
      pos = achado;
    }
    vorzo::teste::ApagarLog();
  }
  EXPECT_EQ(Esperas(), (std::vector<std::chrono::milliseconds>{5000ms, 5000ms, 5000ms, 5000ms}));
}

TEST_F(AtualizacaoTest, RecusaOQueNaoEAVersaoAssinadaDestaPlataforma) {
  ServidorArquivos http;  // plain HTTP, serving a build that is otherwise perfect
  struct Caso {
    const char* nome;
    std::function<void(Publicacao&)> preparar;  // changes what is served
    std::string motivo;                         // in the log
    bool semChave = false;
    bool porHttp = false;
    bool nenhumPedido = false;
    // Where the key and the bundle are taken from, and how they lie.
    std::function<void(TConfiguracaoAtualizacao&)> configurar = {};
  };
  const std::string outra = PlataformaAtual() == "linux-x86_64" ? "windows-x86" : "linux-x86_64";
  // A copy of the key or the bundle in a folder of its own, with the modes (and owner) given.
  auto copia = [this](const fs::path& original, const std::string& pasta, fs::perms arquivo, fs::perms modoPasta,
                      uid_t dono = 0) {
    const fs::path destino = pasta_ / pasta / original.filename();
    fs::create_directories(destino.parent_path());
    fs::copy_file(original, destino, fs::copy_options::overwrite_existing);
    fs::permissions(destino, arquivo);
    fs::permissions(destino.parent_path(), modoPasta);
    if (dono != 0 && ::chown(destino.c_str(), dono, dono) != 0) ADD_FAILURE() << "chown " << destino;
    return destino;
  };
  const fs::perms leitura = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                            fs::perms::others_read;
  const fs::perms pastaSegura = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec;
  auto recusado = [this](const char* chave, const std::string& pasta, const char* arquivo) {
    const fs::path p = pasta_ / pasta / arquivo;
    return std::string(chave) + " da secao ATUALIZACAO recusado (" + p.string() + "): ";
  };
  const std::vector<Caso> casos = {
      {"assinada por outra chave",
       [](Publicacao& p) { p.assinatura = Assinar(Chaves().outra.get(), p.manifesto); },
       "a assinatura do manifesto nao confere"},
      {"manifesto alterado depois de assinado",
       [](Publicacao& p) { p.manifesto.insert(p.manifesto.size() - 1, " "); },
       "a assinatura do manifesto nao confere"},
      {"outra plataforma",
       [&](Publicacao& p) { p = Publicar(Chaves().fabricante.get(), kNovo, "26.03.6.1", "ZelvanoVorzo", outra); },
       "o manifesto e da plataforma \"" + outra + "\""},
      {"outra versao", [](Publicacao& p) { p = Publicar(Chaves().fabricante.get(), kNovo, "26.03.7.1"); },
       "o manifesto e da versao 26.03.7.1"},
      {"outra aplicacao",
       [](Publicacao& p) { p = Publicar(Chaves().fabricante.get(), kNovo, "26.03.6.1", "MirteloPDV"); },
       "o manifesto e da aplicacao \"MirteloPDV\""},
      {"arquivo trocado do mesmo tamanho",
       [](Publicacao& p) { p.executavel.back() = 'y'; },
       "o SHA-256 do arquivo baixado nao confere"},
      {"arquivo maior que o anunciado", [](Publicacao& p) { p.executavel += "zzzzzzzzzz"; }, "passa do limite"},
      {"arquivo menor que o anunciado", [](Publicacao& p) { p.executavel.pop_back(); }, "o manifesto anuncia"},
      {"sem assinatura publicada", [](Publicacao& p) { p.assinatura.clear(); }, "ZelvanoVorzo.sig respondeu 404"},
      {"sem chave publica configurada", {}, "nenhuma chave publica configurada", true, false, true},
      {"endereco HTTP", {}, "o endereco nao usa HTTPS", false, true, true},
      // The key and the bundle under the controller libraries' rule.
      {"chave com escrita para todos", {},
       recusado("CHAVE_PUBLICA", "chave-0666", "fabricante.pem") + "arquivo " +
           (pasta_ / "chave-0666" / "fabricante.pem").string() + " tem escrita para o grupo ou outros",
       false, false, true,
       [&](TConfiguracaoAtualizacao& c) {
         c.chavePublica = copia(c.chavePublica, "chave-0666", fs::perms(0666), pastaSegura);
       }},
      {"chave numa pasta aberta a todos", {},
       recusado("CHAVE_PUBLICA", "chave-pasta-0777", "fabricante.pem") + "pasta " +
           (pasta_ / "chave-pasta-0777").string() + " tem escrita para o grupo ou outros",
       false, false, true,
       [&](TConfiguracaoAtualizacao& c) {
         c.chavePublica = copia(c.chavePublica, "chave-pasta-0777", leitura, fs::perms(0777));
       }},
      {"chave de outro usuario", {},
       recusado("CHAVE_PUBLICA", "chave-alheia", "fabricante.pem") + "arquivo " +
           (pasta_ / "chave-alheia" / "fabricante.pem").string() + " pertence a outro usuario (uid 4242)",
       false, false, true,
       [&](TConfiguracaoAtualizacao& c) {
         c.chavePublica = copia(c.chavePublica, "chave-alheia", leitura, pastaSegura, 4242);
       }},
      {"certificados com escrita do grupo", {},
       recusado("CERTIFICADOS_CA", "ca-0664", "ca.pem") + "arquivo " + (pasta_ / "ca-0664" / "ca.pem").string() +
           " tem escrita para o grupo ou outros",
       false, false, true,
       [&](TConfiguracaoAtualizacao& c) {
         c.certificadosCa = copia(c.certificadosCa, "ca-0664", fs::perms(0664), pastaSegura);
       }},
      {"certificados numa pasta aberta a todos", {},
       recusado("CERTIFICADOS_CA", "ca-pasta-0777", "ca.pem") + "pasta " + (pasta_ / "ca-pasta-0777").string() +
           " tem escrita para o grupo ou outros",
       false, false, true,
       [&](TConfiguracaoAtualizacao& c) {
         c.certificadosCa = copia(c.certificadosCa, "ca-pasta-0777", leitura, fs::perms(0777));
       }},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    vorzo::teste::ApagarLog();
    GravarArquivo(bin_ / "ZelvanoVorzo", kAntigo);
    Publicacao p = Publicar(Chaves().fabricante.get(), kNovo);
    if (c.preparar) c.preparar(p);
    Servir(*https_, "/b/ZelvanoVorzo", p);
    Servir(http, "/b/ZelvanoVorzo", Publicar(Chaves().fabricante.get(), kNovo));
    if (p.assinatura.empty()) https_->Remover("/b/ZelvanoVorzo.sig");
    TConfiguracaoAtualizacao configuracao = configuracao_;
    if (c.semChave) configuracao.chavePublica.clear();
    if (c.configurar) c.configurar(configuracao);
    const size_t antesHttps = https_->Pedidos().size();
    const size_t antesHttp = http.Pedidos().size();

    const std::string link = (c.porHttp ? http : *https_).Endereco("/b/ZelvanoVorzo");
    EXPECT_FALSE(BaixarEInstalarAtualizacao(configuracao, "ZelvanoVorzo", bin_, link, "26.03.6.1"));
    EXPECT_EQ(LerArquivoInteiro(bin_ / "ZelvanoVorzo"), kAntigo);
    EXPECT_FALSE(fs::exists(bin_ / "ZelvanoVorzo_BKP"));
    EXPECT_FALSE(fs::exists(bin_ / "TMP" / "ZelvanoVorzo.part"));
    EXPECT_FALSE(fs::exists(bin_ / "TMP" / "ZelvanoVorzo"));
    EXPECT_EQ(http.Pedidos().size(), antesHttp);
    if (c.nenhumPedido) {
      EXPECT_EQ(https_->Pedidos().size(), antesHttps);
    }
    const std::string log = Log();
    EXPECT_TRUE(Contem(log, "atualizacao recusada")) << log;
    EXPECT_TRUE(Contem(log, c.motivo)) << log;
    EXPECT_TRUE(Contem(log, "A versao em execucao continua.")) << log;
    EXPECT_FALSE(Contem(log, "SubstituirExecutavel")) << log;
  }
}

TEST_F(AtualizacaoTest, CertificadoNaoConfiavelNaoBaixaNada) {
  Servir(*https_, "/b/ZelvanoVorzo", Publicar(Chaves().fabricante.get(), kNovo));
  configuracao_.certificadosCa.clear();  // the system's authorities do not know the test certificate
  EXPECT_FALSE(Instalar(https_->Endereco("/b/ZelvanoVorzo")));
  EXPECT_EQ(LerArquivoInteiro(bin_ / "ZelvanoVorzo"), kAntigo);
  EXPECT_TRUE(https_->Pedidos().empty());
  EXPECT_TRUE(Contem(Log(), "Falha ao obter")) << Log();
}

TEST_F(AtualizacaoTest, FalhaAoColocarONovoMantemOExecutavelAnterior) {
  Servir(*https_, "/b/ZelvanoVorzo", Publicar(Chaves().fabricante.get(), kNovo));
  configuracao_.copiar = [](const fs::path&, const fs::path& destino) {
    GravarArquivo(destino, "meio arquivo");
    throw Erro("disco cheio");
  };
  EXPECT_FALSE(Instalar(https_->Endereco("/b/ZelvanoVorzo")));
  EXPECT_EQ(LerArquivoInteiro(bin_ / "ZelvanoVorzo"), kAntigo);
  EXPECT_FALSE(fs::exists(bin_ / ".ZelvanoVorzo.novo"));
  const std::string log = Log();
  EXPECT_TRUE(Contem(log, "SistemaGerenciamento - SubstituirExecutavel - falha")) << log;
  EXPECT_TRUE(Contem(log, "SistemaGerenciamento - BaixarAtualizacao - atualizacao falhou: disco cheio. A versao em "
                          "execucao continua.")) << log;
  EXPECT_FALSE(Contem(log, "ErroErro")) << log;
  EXPECT_FALSE(Contem(log, "SubstituirExecutavel - Concluido")) << log;
}

TEST_F(AtualizacaoTest, SemOExecutavelEmExecucaoNaoSubstitui) {
  Servir(*https_, "/b/ZelvanoVorzo", Publicar(Chaves().fabricante.get(), kNovo));
  fs::remove(bin_ / "ZelvanoVorzo");
  EXPECT_FALSE(Instalar(https_->Endereco("/b/ZelvanoVorzo")));
  EXPECT_FALSE(fs::exists(bin_ / "ZelvanoVorzo"));
  const std::string log = Log();
  EXPECT_TRUE(Contem(log, "Erro ao renomerar " + (bin_ / "ZelvanoVorzo").string())) << log;
  EXPECT_TRUE(Contem(log, "SistemaGerenciamento - BaixarAtualizacao - atualizacao falhou: nao foi possivel guardar " +
                              (bin_ / "ZelvanoVorzo").string()))
      << log;
  EXPECT_TRUE(Contem(log, "A versao em execucao continua.")) << log;
  EXPECT_FALSE(Contem(log, "filesystem_errorErro")) << log;
}

// A failure of the file system reads as the refusals do, with the system's reason and without the
// exception's class glued to "Erro".
TEST_F(AtualizacaoTest, FalhaDoSistemaDeArquivosNaFormaDasRecusas) {
  Servir(*https_, "/b/ZelvanoVorzo", Publicar(Chaves().fabricante.get(), kNovo));
  GravarArquivo(bin_ / "TMP", "um arquivo onde a pasta TMP deveria estar");
  EXPECT_FALSE(Instalar(https_->Endereco("/b/ZelvanoVorzo")));
  EXPECT_EQ(LerArquivoInteiro(bin_ / "ZelvanoVorzo"), kAntigo);
  const std::string log = Log();
  EXPECT_TRUE(Contem(log, "ERRO->SistemaGerenciamento - BaixarAtualizacao - atualizacao falhou: ")) << log;
  EXPECT_TRUE(Contem(log, (bin_ / "TMP").string() + "]. A versao em execucao continua.")) << log;
  EXPECT_FALSE(Contem(log, "filesystem_error")) << log;
}

// ---- Staged by the service's user, installed by the start command ----

// The service's user of these tests: no account needed, only a uid that is not root's.
constexpr uid_t kUsuario = 4242;

struct ResultadoFilho {
  int codigo = -1;     // the child's exit code: 0 when the step answered true, 1 when false
  std::string erros;   // its error lines as written, accents kept (the file log is root's: the child cannot write it)
};

// Runs `passo` in a child process as kUsuario, as the service would run it.
ResultadoFilho ComoUsuario(const std::function<bool()>& passo) {
  int tubo[2];
  if (::pipe(tubo) != 0) return {};
  const pid_t filho = ::fork();
  if (filho == 0) {
    ::close(tubo[0]);
    if (::setgroups(0, nullptr) != 0 || ::setgid(kUsuario) != 0 || ::setuid(kUsuario) != 0) ::_exit(2);
    DefinirEspelhoLog([fd = tubo[1]](const std::string& linha) {
      const std::string l = linha + "\n";
      [[maybe_unused]] const ssize_t n = ::write(fd, l.data(), l.size());
    });
    ::_exit(passo() ? 0 : 1);
  }
  ::close(tubo[1]);
  ResultadoFilho r;
  if (filho < 0) {
    ::close(tubo[0]);
    return r;
  }
  // The pipe closes when the child ends; a child that hangs is ended after a minute.
  const auto limite = std::chrono::steady_clock::now() + 60s;
  char buf[512];
  for (;;) {
    pollfd p{tubo[0], POLLIN, 0};
    if (::poll(&p, 1, 200) > 0) {
      const ssize_t n = ::read(tubo[0], buf, sizeof buf);
      if (n <= 0) break;
      r.erros.append(buf, static_cast<size_t>(n));
    }
    if (std::chrono::steady_clock::now() > limite) {
      ::kill(filho, SIGKILL);
      break;
    }
  }
  ::close(tubo[0]);
  int estado = 0;
  ::waitpid(filho, &estado, 0);
  r.codigo = WIFEXITED(estado) ? WEXITSTATUS(estado) : -1;
  return r;
}

class AtualizacaoPreparadaTest : public AtualizacaoTest {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "only root can run a step as the service's user";
    AtualizacaoTest::SetUp();
    fs::create_directories(preparo_);
    ASSERT_EQ(::chown(preparo_.c_str(), kUsuario, kUsuario), 0);
    fs::permissions(preparo_, fs::perms::owner_all);
    Servir(*https_, "/b/ZelvanoVorzo", Publicar(Chaves().fabricante.get(), kNovo));
  }

  ResultadoFilho Preparar(const std::string& versao = "26.03.6.1") {
    return ComoUsuario([this, versao] {
      return PrepararAtualizacao(configuracao_, "ZelvanoVorzo", preparo_, https_->Endereco("/b/ZelvanoVorzo"), versao);
    });
  }
  bool InstalarNoInicio(const TConfiguracaoAtualizacao& c) {
    return InstalarAtualizacaoPreparada(c, "ZelvanoVorzo", bin_, preparo_, "26.03.5.1");
  }
  fs::path Preparado(const std::string& sufixo = "") const { return preparo_ / ("ZelvanoVorzo" + sufixo); }
  // Puts a staged build in the user's folder as the user would have left it.
  void Colocar(const std::string& executavel, const std::string& manifesto, const std::string& assinatura) {
    for (const auto& [sufixo, conteudo] :
         {std::pair<std::string, std::string>{"", executavel}, {".manifest", manifesto}, {".sig", assinatura}}) {
      GravarArquivo(Preparado(sufixo), conteudo);
      ASSERT_EQ(::chown(Preparado(sufixo).c_str(), kUsuario, kUsuario), 0);
    }
  }

  fs::path preparo_ = pasta_ / "Atualizacao";
};

TEST_F(AtualizacaoPreparadaTest, PreparadaPeloUsuarioEInstaladaNoInicioComoRoot) {
  const ResultadoFilho preparo = Preparar();
  ASSERT_EQ(preparo.codigo, 0) << preparo.erros;
  // The user's step never touched the executable's folder, which it may not write.
  EXPECT_EQ(LerArquivoInteiro(bin_ / "ZelvanoVorzo"), kAntigo);
  EXPECT_FALSE(fs::exists(bin_ / "TMP"));
  EXPECT_EQ(LerArquivoInteiro(Preparado()), kNovo);
  const Publicacao publicada = Publicar(Chaves().fabricante.get(), kNovo);
  EXPECT_EQ(LerArquivoInteiro(Preparado(".manifest")), publicada.manifesto);
  EXPECT_EQ(LerArquivoInteiro(Preparado(".sig")), publicada.assinatura);
  struct stat st {};
  ASSERT_EQ(::stat(Preparado().c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, kUsuario);

  ASSERT_TRUE(InstalarNoInicio(configuracao_)) << Log();
  EXPECT_EQ(LerArquivoInteiro(bin_ / "ZelvanoVorzo"), kNovo);
  EXPECT_EQ(LerArquivoInteiro(bin_ / "ZelvanoVorzo_BKP"), kAntigo);
  EXPECT_EQ(fs::status(bin_ / "TMP").permissions(), fs::perms::owner_all);
  for (const char* sufixo : {"", ".manifest", ".sig", ".recusada"}) EXPECT_FALSE(fs::exists(Preparado(sufixo))) << sufixo;
  const std::string log = Log();
  EXPECT_TRUE(Contem(log, "SistemaGerenciamento - InstalarAtualizacaoPreparada - versao 26.03.6.1 instalada.")) << log;
  // The service is not running yet: no pause before or after the swap.
  EXPECT_TRUE(Esperas().empty());

  // A start with nothing staged does nothing and says nothing.
  vorzo::teste::ApagarLog();
  EXPECT_FALSE(InstalarNoInicio(configuracao_));
  EXPECT_EQ(LerArquivoInteiro(bin_ / "ZelvanoVorzo"), kNovo);
  EXPECT_FALSE(Contem(Log(), "InstalarAtualizacaoPreparada")) << Log();
}

// The start command trusts nothing of the user's folder: it verifies its own copy again, and
// refuses what was changed there after the service verified it.
TEST_F(AtualizacaoPreparadaTest, InicioRecusaOQueMudouNaPastaDoUsuario) {
  const Publicacao boa = Publicar(Chaves().fabricante.get(), kNovo);
  std::string manifestoMexido = boa.manifesto;
  manifestoMexido.replace(manifestoMexido.find("26.03.6.1"), 9, "26.03.7.1");
  const Publicacao antiga = Publicar(Chaves().fabricante.get(), kNovo, "26.03.4.1");
  struct Caso {
    const char* nome;
    std::function<void()> colocar;
    std::string motivo;
    std::function<void(TConfiguracaoAtualizacao&)> configurar = {};
  };
  const std::vector<Caso> casos = {
      {"executavel trocado do mesmo tamanho",
       [&] {
         std::string outro = kNovo;
         outro.back() = 'y';
         Colocar(outro, boa.manifesto, boa.assinatura);
       },
       "o SHA-256 do arquivo preparado nao confere com o manifesto."},
      {"executavel maior", [&] { Colocar(kNovo + "z", boa.manifesto, boa.assinatura); },
       "o arquivo preparado tem " + std::to_string(kNovo.size() + 1) + " bytes"},
      {"manifesto mudado depois de assinado", [&] { Colocar(kNovo, manifestoMexido, boa.assinatura); },
       "a assinatura do manifesto nao confere"},
      {"manifesto assinado por outra chave",
       [&] { Colocar(kNovo, manifestoMexido, Assinar(Chaves().outra.get(), manifestoMexido)); },
       "a assinatura do manifesto nao confere"},
      {"versao mais antiga, bem assinada", [&] { Colocar(kNovo, antiga.manifesto, antiga.assinatura); },
       "a versao preparada 26.03.4.1 nao e mais nova que a 26.03.5.1 em execucao."},
      {"ligacao no lugar do executavel",
       [&] {
         Colocar(kNovo, boa.manifesto, boa.assinatura);
         fs::remove(Preparado());
         GravarArquivo(pasta_ / "alvo", kNovo);
         fs::create_symlink(pasta_ / "alvo", Preparado());
       },
       "nao foi possivel abrir " + (preparo_ / "ZelvanoVorzo").string()},
      {"chave de root grande demais para ser uma chave", [&] { Colocar(kNovo, boa.manifesto, boa.assinatura); },
       "passa de 65536 bytes, nao e uma chave",
       [&](TConfiguracaoAtualizacao& c) {
         const fs::path chave = pasta_ / "grande.pem";
         GravarArquivo(chave, std::string(70 * 1024, 'x') + "\n" + PemPublica(Chaves().fabricante.get()));
         c.chavePublica = chave;
       }},
      {"configuracao que root nao toma", [&] { Colocar(kNovo, boa.manifesto, boa.assinatura); },
       "as configuracoes de /x/PDVService.ini nao valem para root",
       [&](TConfiguracaoAtualizacao& c) { c.recusaConfiguracao = "as configurações de /x/PDVService.ini não valem para root"; }},
      {"chave do usuario", [&] { Colocar(kNovo, boa.manifesto, boa.assinatura); },
       "CHAVE_PUBLICA da secao ATUALIZACAO recusado",
       [&](TConfiguracaoAtualizacao& c) {
         const fs::path chave = pasta_ / "chave-do-usuario.pem";
         fs::copy_file(c.chavePublica, chave, fs::copy_options::overwrite_existing);
         ASSERT_EQ(::chown(chave.c_str(), kUsuario, kUsuario), 0);
         c.chavePublica = chave;
       }},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    vorzo::teste::ApagarLog();
    for (const char* sufixo : {"", ".manifest", ".sig", ".recusada"}) fs::remove(Preparado(sufixo));
    c.colocar();
    TConfiguracaoAtualizacao configuracao = configuracao_;
    if (c.configurar) c.configurar(configuracao);

    EXPECT_FALSE(InstalarNoInicio(configuracao));
    EXPECT_EQ(LerArquivoInteiro(bin_ / "ZelvanoVorzo"), kAntigo);
    EXPECT_FALSE(fs::exists(bin_ / "ZelvanoVorzo_BKP"));
    EXPECT_FALSE(fs::exists(bin_ / "TMP" / "ZelvanoVorzo"));
    const std::string log = Log();
    EXPECT_TRUE(Contem(log, "SistemaGerenciamento - InstalarAtualizacaoPreparada - atualizacao recusada: ")) << log;
    EXPECT_TRUE(Contem(log, c.motivo)) << log;
    EXPECT_TRUE(Contem(log, "A versao em execucao continua.")) << log;
    EXPECT_FALSE(Contem(log, "SubstituirExecutavel")) << log;
    // What was refused is gone but for its manifest, kept to tell the service.
    EXPECT_FALSE(fs::exists(fs::symlink_status(Preparado())));
    EXPECT_FALSE(fs::exists(Preparado(".sig")));
    EXPECT_FALSE(fs::exists(Preparado(".manifest")));
    EXPECT_TRUE(fs::exists(Preparado(".recusada")));
  }
}

// The user stages a build that carries a public key of its own, its manifest signed with that key,
// and the settings name the copy the start command makes of it in the executable's TMP/ (root's,
// in root's folders): the build would vouch for itself. Refused, nothing installed.
TEST_F(AtualizacaoPreparadaTest, ConstrucaoQueTrazASuaChaveNaoSeAbona) {
  Chave propria = GerarChave("ED25519");
  const std::string binario = kNovo + "\n" + PemPublica(propria.get());
  const Publicacao p = Publicar(propria.get(), binario, "99.0.0.1");
  for (const fs::path& chave : {bin_ / "TMP" / "ZelvanoVorzo", preparo_ / "ZelvanoVorzo"}) {
    SCOPED_TRACE(chave.string());
    vorzo::teste::ApagarLog();
    for (const char* sufixo : {"", ".manifest", ".sig", ".recusada"}) fs::remove(Preparado(sufixo));
    Colocar(p.executavel, p.manifesto, p.assinatura);
    TConfiguracaoAtualizacao c = configuracao_;
    c.chavePublica = chave;
    EXPECT_FALSE(InstalarNoInicio(c));
    EXPECT_EQ(LerArquivoInteiro(bin_ / "ZelvanoVorzo"), kAntigo);
    EXPECT_FALSE(fs::exists(bin_ / "ZelvanoVorzo_BKP"));
    const std::string log = Log();
    EXPECT_TRUE(Contem(log, "CHAVE_PUBLICA da secao ATUALIZACAO recusado (" + chave.string() + ")")) << log;
    EXPECT_FALSE(Contem(log, "instalada")) << log;
  }
}

// The key named through a link in the user's folder, which the user turns between root's key and
// its own as fast as it can while the start command runs again and again: the key is never taken
// from there, so no start installs the user's build.
TEST_F(AtualizacaoPreparadaTest, LigacaoDaChaveVirandoNaoEscolheAChave) {
  Chave propria = GerarChave("ED25519");
  const Publicacao p = Publicar(propria.get(), kNovo);
  const fs::path minha = preparo_ / "minha.pem";
  GravarArquivo(minha, PemPublica(propria.get()));
  ASSERT_EQ(::chown(minha.c_str(), kUsuario, kUsuario), 0);
  const fs::path ligacao = preparo_ / "chave.pem";
  fs::create_symlink(configuracao_.chavePublica, ligacao);
  const pid_t virador = ::fork();
  ASSERT_GE(virador, 0);
  if (virador == 0) {
    if (::setgroups(0, nullptr) != 0 || ::setgid(kUsuario) != 0 || ::setuid(kUsuario) != 0) ::_exit(2);
    const std::string nova = (preparo_ / "nova.pem").string();
    for (bool deRoot = false;; deRoot = !deRoot) {
      ::unlink(nova.c_str());
      if (::symlink(deRoot ? configuracao_.chavePublica.c_str() : minha.c_str(), nova.c_str()) != 0) ::_exit(3);
      ::rename(nova.c_str(), ligacao.c_str());
    }
  }
  TConfiguracaoAtualizacao c = configuracao_;
  c.chavePublica = ligacao;
  int instaladas = 0;
  for (int i = 0; i < 50; ++i) {
    Colocar(p.executavel, p.manifesto, p.assinatura);
    fs::remove(Preparado(".recusada"));
    if (InstalarNoInicio(c)) ++instaladas;
  }
  ::kill(virador, SIGKILL);
  ::waitpid(virador, nullptr, 0);
  EXPECT_EQ(instaladas, 0);
  EXPECT_EQ(LerArquivoInteiro(bin_ / "ZelvanoVorzo"), kAntigo);
  EXPECT_EQ(Vezes(Log(), "CHAVE_PUBLICA da secao ATUALIZACAO recusado (" + ligacao.string() + "): pasta " +
                             preparo_.string() + " pertence a outro usuario (uid 4242)"),
            50u)
      << Log();
}

// The service stages a version once: not again while a staged build waits for a start command
// that never comes (a unit without it), nor once that start refused it; another version is
// staged again.
TEST_F(AtualizacaoPreparadaTest, UsuarioNaoPreparaDeNovoOQueOInicioNaoTomou) {
  const Publicacao boa = Publicar(Chaves().fabricante.get(), kNovo);
  struct Caso {
    const char* nome;
    std::function<void()> antes;
    std::string versao;
    bool prepara;
    std::string motivo;
  };
  const std::vector<Caso> casos = {
      {"preparada e nao instalada", [&] { Colocar(kNovo, boa.manifesto, boa.assinatura); }, "26.03.6.1", false,
       "não foi instalada no início do serviço"},
      {"recusada no inicio",
       [&] {
         Colocar(kNovo, boa.manifesto, boa.assinatura);
         fs::rename(Preparado(".manifest"), Preparado(".recusada"));
       },
       "26.03.6.1", false, "a versão 26.03.6.1 foi recusada no início do serviço"},
      {"outra versao depois de uma recusada",
       [&] {
         const Publicacao antiga = Publicar(Chaves().fabricante.get(), kNovo, "26.03.4.1");
         Colocar(kNovo, antiga.manifesto, antiga.assinatura);
         fs::rename(Preparado(".manifest"), Preparado(".recusada"));
         fs::remove(Preparado());
         fs::remove(Preparado(".sig"));
       },
       "26.03.6.1", true, ""},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    for (const char* sufixo : {"", ".manifest", ".sig", ".recusada"}) fs::remove(Preparado(sufixo));
    c.antes();
    const size_t pedidos = https_->Pedidos().size();
    const ResultadoFilho r = Preparar(c.versao);
    EXPECT_EQ(r.codigo, c.prepara ? 0 : 1) << r.erros;
    if (c.prepara) {
      EXPECT_EQ(LerArquivoInteiro(Preparado(".manifest")), boa.manifesto);
      EXPECT_FALSE(fs::exists(Preparado(".recusada")));
    } else {
      EXPECT_EQ(https_->Pedidos().size(), pedidos) << "nothing downloaded";
      EXPECT_TRUE(Contem(r.erros, c.motivo)) << r.erros;
      EXPECT_TRUE(Contem(r.erros, "A versão em execução continua.")) << r.erros;
    }
  }
}

// ---- The update check of system management ----

class EncerradorFalso : public plataforma::IEncerradorProcessos {
 public:
  bool Encerrar(int) override { return true; }
  void EncerrarProprio(int) override { ++proprios; }
  std::atomic<int> proprios{0};
};

class TabelaSoEsteProcesso : public plataforma::ITabelaProcessos {
 public:
  std::vector<plataforma::ProcessoEmExecucao> Listar() override { return {{1234, "ZelvanoVorzo"}}; }
  int PidProprio() override { return 1234; }
};

class SemServicos : public plataforma::IRegistroServicos {
 public:
  std::vector<plataforma::ServicoEmExecucao> EmExecucao() override { return {}; }
};

class AtualizacaoPeloGerenciamento : public teste::TesteComBanco {
 protected:
  void SetUp() override {
    teste::TesteComBanco::SetUp();
    if (IsSkipped()) return;
    DefinirEspera([](std::chrono::milliseconds) {});
    DefinirRelogio([this] { return inicio_ + std::chrono::seconds(segundos_.load()); });
    DefinirLinhaComando(std::vector<std::string>{"ZelvanoVorzo"});
    DefinirTabelaProcessos(std::make_shared<TabelaSoEsteProcesso>());
    DefinirEncerradorProcessos(encerrador_);
    DefinirConsultaIpExterno([](const std::string&) { return std::string("200.1.2.3"); });
    DefinirPaginaIpExterno("https://ip.exemplo.test/");
    DefinirRegistroServicos(std::make_shared<SemServicos>());
    plataforma::DefinirCaminhoExecutavel(bin_ / "ZelvanoVorzo");
    AplicacaoGlobal.reset();
    RedefinirSistemaGerenciamento();
    RedefinirReinicio();
    RedefinirConexaoWeb();

    fs::create_directories(bin_ / "Conf");
    GravarArquivo(bin_ / "ZelvanoVorzo", kAntigo);
    GravarArquivo(pasta_ / "fabricante.pem", PemPublica(Chaves().fabricante.get()));
    GravarArquivo(pasta_ / "ca.pem", Chaves().certificado);
    GravarArquivo(pasta_ / "tls.key", PemPrivada(Chaves().tls.get()));
    https_ = std::make_unique<ServidorArquivos>(pasta_ / "ca.pem", pasta_ / "tls.key");
    GravarArquivo(bin_ / "Conf" / "ZelvanoVorzo.ini",
                  "[ATUALIZACAO]\r\nCHAVE_PUBLICA=" + (pasta_ / "fabricante.pem").string() + "\r\nCERTIFICADOS_CA=" +
                      (pasta_ / "ca.pem").string() + "\r\nSERVIDOR_ARQUIVOS=" + https_->Endereco("/arquivos") +
                      "\r\n");
    Banco().Executar(OverlayDe("sistema_versao"));
  }
  void TearDown() override {
    RedefinirSistemaGerenciamento();
    RedefinirReinicio();
    https_.reset();
    DefinirEspera({});
    DefinirRelogio({});
    DefinirTabelaProcessos({});
    DefinirEncerradorProcessos({});
    DefinirConsultaIpExterno({});
    DefinirPaginaIpExterno("");
    DefinirRegistroServicos({});
    plataforma::DefinirCaminhoExecutavel({});
    AplicacaoGlobal.reset();
    RedefinirEstadoLog();
    teste::TesteComBanco::TearDown();
  }

  TSistemaGerenciamento& Sistema() { return getSistemaGerenciamento(NovaConexao()); }
  void Publicada(const std::string& versao, bool obrigatoria, const std::string& link) {
    Banco().Executar("DELETE FROM sistema_versao");
    if (versao.empty()) return;
    Banco().Executar("INSERT INTO sistema_versao (siv_ds_referencia, siv_ds_versao, siv_ds_link, siv_bl_obrigatoria) "
                     "VALUES ('ZelvanoVorzo', " + Banco().Literal(versao) + ", " + Banco().Literal(link) + ", " +
                     (obrigatoria ? "true" : "false") + ")");
  }
  std::string Log() { return LerLog(); }

  teste::RaizTemporaria raiz_;
  teste::PastaTemporaria pasta_;
  fs::path bin_ = pasta_ / "bin";
  std::unique_ptr<ServidorArquivos> https_;
  std::shared_ptr<EncerradorFalso> encerrador_ = std::make_shared<EncerradorFalso>();
  Instante inicio_ = Agora();
  std::atomic<int64_t> segundos_{0};
};

TEST_F(AtualizacaoPeloGerenciamento, VersaoPublicadaComparadaParteAParte) {
  struct Caso {
    std::string versao;
    bool obrigatoria;
    bool instala;
    std::string linha;
  };
  const std::string linha = "SistemaGerenciamento - ServicoVerificaAtualizacao - ";
  const std::string naoObrigatoria = linha + "Atualizacao nao obrigatoria para 26.03.5.1 < ";
  const std::string naoMaisNova = linha + "Versao publicada nao e mais nova: 26.03.5.1 >= ";
  const std::string atualizar = linha + "Atualizar Versao -> Atual: 26.03.5.1 atualizando para: ";
  const std::vector<Caso> casos = {
      {"26.03.10.1", true, true, atualizar + "26.03.10.1"},
      {"26.03.10.1", false, false, naoObrigatoria + "26.03.10.1"},
      {"26.03.6.1", false, false, naoObrigatoria + "26.03.6.1"},
      {"26.03.5.1", true, false, naoMaisNova + "26.03.5.1"},
      {"26.03.05.1", true, false, naoMaisNova + "26.03.05.1"},
      {"26.03.4.9", true, false, naoMaisNova + "26.03.4.9"},
      {"26.03.4.10", true, false, naoMaisNova + "26.03.4.10"},
      {"", true, false, "Versao Atual: 26.03.5.1 -> Versao para atualizacao: \r\n"},
      {"26.03.6.1", true, true, atualizar + "26.03.6.1"},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.versao + (c.obrigatoria ? " obrigatoria" : ""));
    vorzo::teste::ApagarLog();
    Servir(*https_, "/arquivos/ZelvanoVorzo", Publicar(Chaves().fabricante.get(), kNovo, c.versao));
    RedefinirSistemaGerenciamento();
    RedefinirReinicio();
    GravarArquivo(bin_ / "ZelvanoVorzo", kAntigo);
    fs::remove(bin_ / "ZelvanoVorzo_BKP");
    Publicada(c.versao, c.obrigatoria, "");
    const int encerramentos = encerrador_->proprios.load();

    TSistemaGerenciamento& sistema = Sistema();
    if (c.instala) {
      // The call that found the update due goes on; the installed build restarts the process.
      EXPECT_TRUE(sistema.ServicoProcessar(0, 100));
      ASSERT_TRUE(sistema.AguardarTrabalhoDevido(60s));
      EXPECT_EQ(encerrador_->proprios.load(), encerramentos + 1);
      EXPECT_EQ(LerArquivoInteiro(bin_ / "ZelvanoVorzo"), kNovo);
      EXPECT_EQ(LerArquivoInteiro(bin_ / "ZelvanoVorzo_BKP"), kAntigo);
      // Every later call is refused until the process ends.
      EXPECT_THROW(sistema.ServicoProcessar(0, 100), ErroReinicio);
      EXPECT_EQ(encerrador_->proprios.load(), encerramentos + 1);
    } else {
      EXPECT_TRUE(sistema.ServicoProcessar(0, 100));
      ASSERT_TRUE(sistema.AguardarTrabalhoDevido(60s));
      EXPECT_EQ(encerrador_->proprios.load(), encerramentos);
      EXPECT_EQ(LerArquivoInteiro(bin_ / "ZelvanoVorzo"), kAntigo);
      EXPECT_FALSE(fs::exists(bin_ / "ZelvanoVorzo_BKP"));
    }
    const std::string log = Log();
    EXPECT_TRUE(Contem(log, c.linha)) << log;
    // One reason only: a row that is not newer is not called "not mandatory", nor the other way.
    EXPECT_EQ(Contem(log, naoObrigatoria), Contem(c.linha, naoObrigatoria)) << log;
    EXPECT_EQ(Contem(log, naoMaisNova), Contem(c.linha, naoMaisNova)) << log;
    EXPECT_EQ(Contem(log, "Reinicia Processo!"), c.instala) << log;
  }
}

TEST_F(AtualizacaoPeloGerenciamento, NoMaximoUmaVerificacaoACadaDezMinutos) {
  Publicada("26.03.6.1", false, "");
  TSistemaGerenciamento& sistema = Sistema();
  struct Passo {
    int64_t segundos;
    size_t verificacoes;  // so far
  };
  const std::vector<Passo> passos = {{0, 1}, {60, 1}, {599, 1}, {600, 2}, {900, 2}, {1200, 3}};
  for (const Passo& p : passos) {
    SCOPED_TRACE(p.segundos);
    segundos_ = p.segundos;
    EXPECT_TRUE(sistema.ServicoProcessar(0, 100));
    ASSERT_TRUE(sistema.AguardarTrabalhoDevido(60s));
    EXPECT_EQ(Vezes(Log(), "Versao para atualizacao: 26.03.6.1"), p.verificacoes);
  }
  const std::string log = Log();
  EXPECT_TRUE(Contem(log, "SistemaGerenciamento - ServicoVerificaAtualizacao (ZelvanoVorzo) Proxima: ")) << log;
  EXPECT_EQ(sistema.Processamentos(), 6);
}

TEST_F(AtualizacaoPeloGerenciamento, AssinaturaRuimNaoReinicia) {
  Publicacao p = Publicar(Chaves().fabricante.get(), kNovo, "26.03.6.1");
  p.assinatura = Assinar(Chaves().outra.get(), p.manifesto);
  Servir(*https_, "/builds/ZelvanoVorzo", p);
  Publicada("26.03.6.1", true, https_->Endereco("/builds/ZelvanoVorzo"));
  EXPECT_TRUE(Sistema().ServicoProcessar(0, 100));
  ASSERT_TRUE(Sistema().AguardarTrabalhoDevido(60s));
  EXPECT_EQ(encerrador_->proprios.load(), 0);
  EXPECT_FALSE(ReinicioSolicitado());
  EXPECT_EQ(LerArquivoInteiro(bin_ / "ZelvanoVorzo"), kAntigo);
  const std::string log = Log();
  EXPECT_TRUE(Contem(log, "SistemaGerenciamento - BaixarAtualizacao: " + https_->Endereco("/builds/ZelvanoVorzo")))
      << log;
  EXPECT_TRUE(Contem(log, "a assinatura do manifesto nao confere")) << log;
}

}  // namespace
}  // namespace vorzo
