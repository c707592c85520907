/*
 * A fake NF-e authority for tests, served over mutual TLS on loopback. A test PKI is made once
 * with the openssl command line. An httplib SSL server gets one POST route per service. Each
 * request is examined independently (SOAP 1.2 framing, schema, xmlsec1 signature, access-key check
 * digit) and then answered from a per-service script or with a default that follows the service's
 * rules. Script queues, recorded requests, authorised keys, lots by receipt and the protocol
 * sequence are all shared under m_. cv_ wakes EsperarAutorizacao and held answers, and Liberar
 * releases the held answers, which the destructor needs before it stops the server.
 */
#include "SefazFalsa.hpp"

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlschemas.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>
#include <optional>
#include <utility>

#include "Suporte.hpp"

namespace vorzo::teste {

namespace fs = std::filesystem;

namespace {

// Namespace of every ret message, and the namespace of the Id attributes that xmlsec1 is told to
// treat as IDs.
constexpr const char* kNfe = "http://www.portalfiscal.inf.br/nfe";
// Envelope namespace that the request must use and that every answer and fault carries.
constexpr const char* kSoap12 = "http://www.w3.org/2003/05/soap-envelope";
constexpr const char* kVerAplic = "SEFAZ-FALSA-1.0";

// Per service: the route and WSDL name, the SOAP operation that goes into the action, the root
// element expected inside nfeDadosMsg, and the schema file used to validate it.
struct Servico {
  const char* nome;
  const char* operacao;
  const char* mensagem;
  const char* esquema;
};
// Desc indexes this array by the integer value of ServicoSefaz, so the order must follow the enum,
// and the constructor registers routes for indices 0 through 5.
const Servico kServicos[] = {
    {"NFeAutorizacao4", "nfeAutorizacaoLote", "enviNFe", "enviNFe_v4.00.xsd"},
    {"NFeRetAutorizacao4", "nfeRetAutorizacaoLote", "consReciNFe", "consReciNFe_v4.00.xsd"},
    {"NFeConsultaProtocolo4", "nfeConsultaNF", "consSitNFe", "consSitNFe_v4.00.xsd"},
    {"NFeRecepcaoEvento4", "nfeRecepcaoEvento", "envEvento", "envEventoCancNFe_v1.00.xsd"},
    {"NFeInutilizacao4", "nfeInutilizacaoNF", "inutNFe", "inutNFe_v4.00.xsd"},
    {"NFeStatusServico4", "nfeStatusServicoNF", "consStatServ", "consStatServ_v4.00.xsd"},
};
// No bounds check: valid only for the six enumerators.
const Servico& Desc(ServicoSefaz s) { return kServicos[static_cast<int>(s)]; }
// For example, Status gives ".../nfe/wsdl/NFeStatusServico4", the namespace of nfeDadosMsg and
// nfeResultMsg and the prefix of the SOAP action.
std::string Namespace(ServicoSefaz s) { return std::string("http://www.portalfiscal.inf.br/nfe/wsdl/") + Desc(s).nome; }

// Runs the command through the shell with stderr merged into stdout and collects all of the
// output. Returns the exit status, or -1 when popen fails or the process did not exit normally.
int Rodar(const std::string& comando, std::string* saida = nullptr) {
  FILE* p = popen((comando + " 2>&1").c_str(), "r");
  if (!p) return -1;
  std::string texto;
  char b[4096];
  std::size_t n;
  while ((n = std::fread(b, 1, sizeof b, p)) > 0) texto.append(b, n);
  const int st = pclose(p);
  if (saida) *saida = texto;
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

// Any failing PKI command aborts the whole test process after printing the command and its output,
// since no test can run without the certificates.
void Exigir(const std::string& comando) {
  std::string saida;
  if (Rodar(comando, &saida) != 0) {
    std::fprintf(stderr, "test PKI: %s\n%s\n", comando.c_str(), saida.c_str());
    std::abort();
  }
}

// ---- independent checks of what the client sent ----

struct LiberarDoc {
  void operator()(xmlDoc* d) const { xmlFreeDoc(d); }
};
using Doc = std::unique_ptr<xmlDoc, LiberarDoc>;

// Any DOCTYPE is refused outright, so no entity declarations are processed. NONET forbids network
// fetches and errors stay silent; malformed text gives null.
Doc Ler(const std::string& texto) {
  if (texto.find("<!DOCTYPE") != std::string::npos) return nullptr;
  return Doc(xmlReadMemory(texto.data(), static_cast<int>(texto.size()), nullptr, "UTF-8",
                           XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
}

// Both return an empty string for null, so chains such as Nome(Primeiro(x)) compare safely when a
// level is missing.
std::string Nome(const xmlNode* n) { return n ? reinterpret_cast<const char*>(n->name) : ""; }
std::string Ns(const xmlNode* n) { return n && n->ns && n->ns->href ? reinterpret_cast<const char*>(n->ns->href) : ""; }

// First element child, skipping text, whitespace and comment nodes.
xmlNode* Primeiro(xmlNode* pai) {
  for (xmlNode* c = pai ? pai->children : nullptr; c; c = c->next)
    if (c->type == XML_ELEMENT_NODE) return c;
  return nullptr;
}
// Matches by local name only; the namespace is not checked.
xmlNode* Filho(xmlNode* pai, const char* nome) {
  for (xmlNode* c = pai ? pai->children : nullptr; c; c = c->next)
    if (c->type == XML_ELEMENT_NODE && Nome(c) == nome) return c;
  return nullptr;
}
// Whole text content, descendants included; empty for a missing node.
std::string Texto(xmlNode* n) {
  if (!n) return {};
  xmlChar* t = xmlNodeGetContent(n);
  std::string s = t ? reinterpret_cast<const char*>(t) : "";
  xmlFree(t);
  return s;
}
// Empty when either the node or the attribute is absent.
std::string Atributo(xmlNode* n, const char* nome) {
  xmlChar* v = n ? xmlGetProp(n, reinterpret_cast<const xmlChar*>(nome)) : nullptr;
  std::string s = v ? reinterpret_cast<const char*>(v) : "";
  xmlFree(v);
  return s;
}

// Structured-error callback: appends libxml's message to the vector passed as user data.
void ColetarErro(void* dados, xmlError* e) {
  static_cast<std::vector<std::string>*>(dados)->push_back(e && e->message ? e->message : "erro");
}

// Returns the schema errors, empty when the text is valid. Compiled schemas are cached per file
// name for the life of the process and built under a static mutex, so concurrent handler threads
// parse each schema once. Validation runs outside the lock with its own context.
std::vector<std::string> ValidarEsquema(const std::string& texto, const char* xsd) {
  static std::mutex m;
  static std::map<std::string, xmlSchema*> cache;
  xmlSchema* esquema;
  {
    std::lock_guard l(m);
    auto& e = cache[xsd];
    if (!e) {
      // Schemas come from the packages' source folder under PL_010_V1.30. A schema that fails to
      // parse aborts the process, since every later verdict would be meaningless.
      const std::string arquivo = (PacotesEsquemasFonte() / "PL_010_V1.30" / xsd).string();
      xmlSchemaParserCtxt* ctx = xmlSchemaNewParserCtxt(arquivo.c_str());
      e = xmlSchemaParse(ctx);
      xmlSchemaFreeParserCtxt(ctx);
      if (!e) std::abort();
    }
    esquema = e;
  }
  Doc doc = Ler(texto);
  // An unparsable message yields a single error, so Atender answers 225.
  if (!doc) return {"mensagem não analisável"};
  std::vector<std::string> erros;
  xmlSchemaValidCtxt* v = xmlSchemaNewValidCtxt(esquema);
  xmlSchemaSetValidStructuredErrors(v, ColetarErro, &erros);
  const int r = xmlSchemaValidateDoc(v, doc.get());
  xmlSchemaFreeValidCtxt(v);
  // A failed validation that reported no message still yields a non-empty list.
  if (r != 0 && erros.empty()) erros.push_back("inválida");
  return erros;
}

// Checks the signature with xmlsec1, trusting only the test CA. The Id attributes of infNFe,
// infEvento and infInut are declared as IDs so that the Reference URI resolves. The text goes
// through a temporary file removed afterwards. The result is false when the file cannot be made or
// xmlsec1 exits non-zero.
bool AssinaturaValida(const std::string& texto) {
  char modelo[] = "/tmp/sefaz-falsa-XXXXXX";
  const int fd = mkstemp(modelo);
  if (fd < 0) return false;
  (void)!::write(fd, texto.data(), texto.size());
  ::close(fd);
  const std::string ns = kNfe;
  const int r = Rodar("xmlsec1 --verify --id-attr:Id " + ns + ":infNFe --id-attr:Id " + ns +
                      ":infEvento --id-attr:Id " + ns + ":infInut --trusted-pem '" + PkiSefaz().ca.string() +
                      "' '" + modelo + "'");
  ::unlink(modelo);
  return r == 0;
}

// Modulo-11 check digit: weights 2 to 9 cycle from the rightmost digit, dv = 11 - sum % 11, and
// results of 10 or 11 become 0. Example "123": 3*2 + 2*3 + 1*4 = 16, 16 % 11 = 5, dv = 6.
int Mod11(const std::string& d) {
  int soma = 0, peso = 2;
  for (auto it = d.rbegin(); it != d.rend(); ++it) {
    soma += (*it - '0') * peso;
    peso = peso == 9 ? 2 : peso + 1;
  }
  const int dv = 11 - soma % 11;
  return dv >= 10 ? 0 : dv;
}

// Left-pads with zeros up to n; longer strings come back untouched, e.g. Zeros("7", 3) = "007".
std::string Zeros(const std::string& s, std::size_t n) { return s.size() >= n ? s : std::string(n - s.size(), '0') + s; }

// Raw text of the first unprefixed element with that name, from its open tag through the first
// matching close tag, exactly as the client sent it, so the signed bytes are kept. Tries "<name "
// before "<name>" and returns empty when either tag is missing.
std::string ElementoBruto(const std::string& texto, const std::string& nome) {
  std::size_t i = texto.find("<" + nome + " ");
  if (i == std::string::npos) i = texto.find("<" + nome + ">");
  const std::size_t f = texto.find("</" + nome + ">", i == std::string::npos ? 0 : i);
  if (i == std::string::npos || f == std::string::npos) return {};
  // The length includes "</" + name + ">", that is name size plus 3. For "NFe" opened at 0 and
  // closed at 10, it is 16.
  return texto.substr(i, f + nome.size() + 3 - i);
}

// Current time in UTC-3: shifts the epoch back three hours, breaks it down as UTC and appends the
// fixed "-03:00" offset.
std::string Agora() {
  std::time_t t = std::time(nullptr) - 3 * 3600;
  std::tm tm{};
  gmtime_r(&t, &tm);
  char s[40];
  std::strftime(s, sizeof s, "%Y-%m-%dT%H:%M:%S-03:00", &tm);
  return s;
}

// Default xMotivo per cStat; any code not listed gets "Rejeicao: codigo N".
std::string MotivoPadrao(int cStat) {
  switch (cStat) {
    case 100: return "Autorizado o uso da NF-e";
    case 150: return "Autorizado o uso da NF-e, autorizacao fora de prazo";
    case 102: return "Inutilizacao de numero homologado";
    case 103: return "Lote recebido com sucesso";
    case 104: return "Lote processado";
    case 105: return "Lote em processamento";
    case 107: return "Servico em Operacao";
    case 110: return "Uso Denegado";
    case 128: return "Lote de Evento Processado";
    case 135: return "Evento registrado e vinculado a NF-e";
    case 217: return "Rejeicao: NF-e nao consta na base de dados da SEFAZ";
    case 225: return "Rejeicao: Falha no Schema XML";
    case 297: return "Rejeicao: Assinatura difere do calculado";
    case 301: return "Uso Denegado: Irregularidade fiscal do emitente";
    case 302: return "Uso Denegado: Irregularidade fiscal do destinatario";
    case 502: return "Rejeicao: Erro na Chave de Acesso - Campo Id nao corresponde a concatenacao dos campos correspondentes";
    case 563: return "Rejeicao: Ja existe pedido de Inutilizacao com a mesma faixa de inutilizacao";
    case 573: return "Rejeicao: Duplicidade de Evento";
    case 656: return "Rejeicao: Consumo Indevido";
    default: return "Rejeicao: codigo " + std::to_string(cStat);
  }
}

}  // namespace

const char* NomeServicoSefaz(ServicoSefaz s) { return Desc(s).nome; }

// Whole file as bytes; a file that cannot be opened gives an empty vector.
std::vector<unsigned char> LerBytes(const fs::path& arquivo) {
  std::ifstream f(arquivo, std::ios::binary);
  return std::vector<unsigned char>(std::istreambuf_iterator<char>(f), {});
}

// Built once, on the first call, by a function-local static initialiser, in a temporary folder
// that lives until the process exits. It makes two self-signed CAs valid three days, a server and
// a client certificate from each, and PKCS#12 bundles of the client certificates, one of them
// exported with -legacy.
const PkiSefazTeste& PkiSefaz() {
  static const PkiSefazTeste pki = [] {
    static PastaTemporaria pasta;
    const std::string d = pasta.caminho().string() + "/";
    PkiSefazTeste p;
    p.senha = "Pfx#Sefaz-5521";
    // Self-signed CA with a critical CA:TRUE and certificate-signing key usage; the key is left
    // unencrypted (-nodes).
    auto ca = [&](const std::string& nome, const std::string& cn) {
      Exigir("openssl req -x509 -newkey rsa:2048 -nodes -keyout '" + d + nome + ".key' -out '" + d + nome +
             ".pem' -subj '/CN=" + cn + "' -days 3 -addext basicConstraints=critical,CA:TRUE -addext "
             "keyUsage=critical,keyCertSign,cRLSign");
    };
    // Key and CSR for the CN, then signed by CA `ac` with an explicit serial and the extensions
    // written to a file next to it. Each certificate gets a distinct serial.
    auto emitir = [&](const std::string& ac, const std::string& nome, const std::string& cn, const std::string& ext,
                      int serie) {
      GravarArquivo(d + nome + ".ext", ext);
      Exigir("openssl req -newkey rsa:2048 -nodes -keyout '" + d + nome + ".key' -out '" + d + nome +
             ".csr' -subj '/CN=" + cn + "'");
      Exigir("openssl x509 -req -in '" + d + nome + ".csr' -CA '" + d + ac + ".pem' -CAkey '" + d + ac +
             ".key' -set_serial " + std::to_string(serie) + " -days 3 -out '" + d + nome + ".pem' -extfile '" + d +
             nome + ".ext'");
    };
    const std::string servidor = "subjectAltName=IP:127.0.0.1,DNS:localhost\nextendedKeyUsage=serverAuth\n";
    const std::string cliente = "keyUsage=digitalSignature,nonRepudiation,keyEncipherment\nextendedKeyUsage=clientAuth\n";
    ca("ca", "AC TESTE SEFAZ");
    ca("outra", "AC DESCONHECIDA");
    emitir("ca", "servidor", "127.0.0.1", servidor, 4097);
    emitir("outra", "servidor-outra", "127.0.0.1", servidor, 4098);
    emitir("ca", "cliente", "POSTO DE TESTE LTDA:12345678000195", cliente, 4099);
    emitir("outra", "cliente-outra", "POSTO ALHEIO LTDA:98765432000198", cliente, 4100);
    // Each bundle carries its issuing CA as the chain ("outra" for cliente-outra, "ca" otherwise),
    // and all bundles share p.senha.
    auto pfx = [&](const std::string& nome, const std::string& saida, const std::string& extra) {
      Exigir("openssl pkcs12 -export " + extra + " -in '" + d + nome + ".pem' -inkey '" + d + nome +
             ".key' -certfile '" + d + (nome == "cliente-outra" ? "outra" : "ca") + ".pem' -out '" + d + saida +
             "' -passout 'pass:" + p.senha + "'");
    };
    pfx("cliente", "cliente.pfx", "");
    pfx("cliente", "cliente-legado.pfx", "-legacy");
    pfx("cliente-outra", "cliente-outra.pfx", "");
    p.ca = d + "ca.pem";
    p.outraCa = d + "outra.pem";
    p.clientePfx = d + "cliente.pfx";
    p.clienteLegadoPfx = d + "cliente-legado.pfx";
    p.clienteOutraCaPfx = d + "cliente-outra.pfx";
    return p;
  }();
  return pki;
}

// Mutual TLS on loopback, TLS 1.2 at least. The server presents the test CA's certificate or, with
// certificadoDeOutraCa, the other CA's, which a client verifying against the test CA must reject.
// Clients must present a certificate that chains to the test CA.
SefazFalsa::SefazFalsa(bool certificadoDeOutraCa) {
  const PkiSefazTeste& pki = PkiSefaz();
  const fs::path pasta = pki.ca.parent_path();
  const std::string base = (pasta / (certificadoDeOutraCa ? "servidor-outra" : "servidor")).string();
  const std::string ca = pki.ca.string();
  // Returning false from this setup callback makes the SSL context setup fail.
  srv_ = std::make_unique<httplib::SSLServer>([base, ca](SSL_CTX& ctx) {
    SSL_CTX_set_min_proto_version(&ctx, TLS1_2_VERSION);
    if (SSL_CTX_use_certificate_chain_file(&ctx, (base + ".pem").c_str()) != 1) return false;
    if (SSL_CTX_use_PrivateKey_file(&ctx, (base + ".key").c_str(), SSL_FILETYPE_PEM) != 1) return false;
    if (SSL_CTX_load_verify_locations(&ctx, ca.c_str(), nullptr) != 1) return false;
    // The CA list advertised in the certificate request lets clients pick a certificate from the
    // test CA.
    SSL_CTX_set_client_CA_list(&ctx, SSL_load_client_CA_file(ca.c_str()));
    // FAIL_IF_NO_PEER_CERT: a handshake without a client certificate fails.
    SSL_CTX_set_verify(&ctx, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
    return true;
  });
  // One POST route per service at "/ws/" + name; each handler captures its enumerator.
  for (int i = 0; i < 6; ++i) {
    const auto s = static_cast<ServicoSefaz>(i);
    srv_->Post(std::string("/ws/") + Desc(s).nome,
               [this, s](const httplib::Request& req, httplib::Response& res) { Atender(s, req, res); });
  }
  // The port is chosen by the OS and known before listening starts, so Endereco is usable at once.
  porta_ = srv_->bind_to_any_port("127.0.0.1");
  thread_ = std::thread([this] { srv_->listen_after_bind(); });
  // Waits up to 400 × 5 ms = 2 s for the listener, then goes on regardless.
  for (int i = 0; i < 400 && !srv_->is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

// Liberar comes first so that handlers parked in Silencio or a delay return before stop and join
// wait on them.
SefazFalsa::~SefazFalsa() {
  Liberar();
  srv_->stop();
  thread_.join();
}

// The flag is set under the lock before notifying, so a waiter checking its predicate cannot miss
// it. It stays set, so later silent or delayed answers go out at once.
void SefazFalsa::Liberar() {
  {
    std::lock_guard l(m_);
    liberado_ = true;
  }
  cv_.notify_all();
}

std::string SefazFalsa::Endereco(ServicoSefaz s) const {
  return "https://127.0.0.1:" + std::to_string(porta_) + "/ws/" + Desc(s).nome;
}

// Sections UF-HOMOLOGACAO and UF-PRODUCAO both point every service at this server; the QR code and
// consultation URLs are placeholders under .invalid.
void SefazFalsa::GravarEnderecos(const fs::path& arquivo, const std::string& uf) const {
  std::string t;
  for (const char* amb : {"HOMOLOGACAO", "PRODUCAO"}) {
    t += "[" + uf + "-" + amb + "]\n";
    t += "QRCODE=https://qrcode.teste.invalid/qrcode\nURLCHAVE=https://consulta.teste.invalid/consulta\n";
    t += "AUTORIZACAO=" + Endereco(ServicoSefaz::Autorizacao) + "\n";
    t += "RETAUTORIZACAO=" + Endereco(ServicoSefaz::RetAutorizacao) + "\n";
    t += "CONSULTAPROTOCOLO=" + Endereco(ServicoSefaz::ConsultaProtocolo) + "\n";
    t += "STATUSSERVICO=" + Endereco(ServicoSefaz::Status) + "\n";
    t += "EVENTO=" + Endereco(ServicoSefaz::Evento) + "\n";
    t += "INUTILIZACAO=" + Endereco(ServicoSefaz::Inutilizacao) + "\n";
  }
  GravarArquivo(arquivo, t);
}

// Appends to the service's queue. Each request that passes all checks takes the front answer, and
// with the queue empty a default RespostaSefaz applies.
void SefazFalsa::Roteiro(ServicoSefaz s, std::vector<RespostaSefaz> respostas) {
  std::lock_guard l(m_);
  for (auto& r : respostas) roteiro_[s].push_back(std::move(r));
}

// Marks a key as authorised directly, with a new protocol number from the shared sequence, so
// consultations and the duplicity rule see it.
void SefazFalsa::Autorizada(const std::string& chave, const std::string& digVal, int cStat) {
  std::lock_guard l(m_);
  // Protocol number: a fixed prefix plus the sequence padded to five digits; the seventh number
  // ends in 00007.
  autorizadas_[chave] = Autorizacao{"1352400000" + Zeros(std::to_string(++sequencia_), 5), digVal, cStat};
}

// Returns whether the key is among the authorised ones within the limit. It is woken by the notify
// after each Responder, and only statuses 100, 150, 110 and 301 to 303, or Autorizada, put a key
// there.
bool SefazFalsa::EsperarAutorizacao(const std::string& chave, std::chrono::milliseconds limite) {
  std::unique_lock l(m_);
  return cv_.wait_for(l, limite, [&] { return autorizadas_.count(chave) > 0; });
}

// A copy taken under the lock, so callers can iterate while handlers append.
std::vector<PedidoSefaz> SefazFalsa::Pedidos() const {
  std::lock_guard l(m_);
  return pedidos_;
}

// Filters the copy and keeps arrival order.
std::vector<PedidoSefaz> SefazFalsa::Pedidos(ServicoSefaz s) const {
  std::vector<PedidoSefaz> r;
  for (auto& p : Pedidos())
    if (p.servico == s) r.push_back(p);
  return r;
}

namespace {

// SOAP 1.2 Fault with the Receiver code; the text is inserted as is, inside a pt-BR soap:Text.
std::string Falha(const std::string& texto) {
  return std::string("<?xml version=\"1.0\" encoding=\"utf-8\"?><soap:Envelope xmlns:soap=\"") + kSoap12 +
         "\"><soap:Body><soap:Fault><soap:Code><soap:Value>soap:Receiver</soap:Value></soap:Code><soap:Reason>"
         "<soap:Text xml:lang=\"pt-BR\">" + texto + "</soap:Text></soap:Reason></soap:Fault></soap:Body></soap:Envelope>";
}

// Checks a request before any script: Content-Type, action, envelope, namespace; the message's
// schema, signature and key. Fills the record; a refusal text when the request is not a service call.
void Examinar(ServicoSefaz s, const httplib::Request& req, PedidoSefaz& p) {
  // Recorded before any check, so refused requests still show the header.
  p.tipoConteudo = req.get_header_value("Content-Type");
  const std::string acao = "action=\"" + Namespace(s) + "/" + Desc(s).operacao + "\"";
  // rfind at position 0 is a prefix test.
  if (p.tipoConteudo.rfind("application/soap+xml", 0) != 0) {
    p.recusa = "Content-Type não é application/soap+xml";
    return;
  }
  if (p.tipoConteudo.find(acao) == std::string::npos) {
    p.recusa = "ação SOAP diferente de " + acao;
    return;
  }
  Doc doc = Ler(req.body);
  xmlNode* env = doc ? xmlDocGetRootElement(doc.get()) : nullptr;
  // Each level is null unless the previous one matched both name and namespace, so any wrong
  // framing falls through to the single nfeDadosMsg refusal.
  xmlNode* body = Nome(env) == "Envelope" && Ns(env) == kSoap12 ? Primeiro(env) : nullptr;
  xmlNode* dados = Nome(body) == "Body" && Ns(body) == kSoap12 ? Primeiro(body) : nullptr;
  if (Nome(dados) != "nfeDadosMsg" || Ns(dados) != Namespace(s)) {
    p.recusa = "corpo sem nfeDadosMsg de " + Namespace(s);
    return;
  }
  // Only the local name of the message is checked here.
  xmlNode* msg = Primeiro(dados);
  if (Nome(msg) != Desc(s).mensagem) {
    p.recusa = std::string("nfeDadosMsg sem ") + Desc(s).mensagem;
    return;
  }
  // Schema and signature checks use this raw text, so they see the client's bytes rather than a
  // reserialised tree.
  p.mensagem = ElementoBruto(req.body, Desc(s).mensagem);
  p.errosEsquema = ValidarEsquema(p.mensagem, Desc(s).esquema);
  // The client certificate's common name is recorded so tests can tell which certificate was used;
  // it stays empty without one.
  if (const SSL* ssl = req.ssl) {
    if (X509* c = SSL_get_peer_certificate(ssl)) {
      char nome[256] = {0};
      X509_NAME_get_text_by_NID(X509_get_subject_name(c), NID_commonName, nome, sizeof nome);
      p.certificadoCliente = nome;
      X509_free(c);
    }
  }
  switch (s) {
    case ServicoSefaz::Autorizacao: {
      p.idLote = Texto(Filho(msg, "idLote"));
      p.indSinc = Texto(Filho(msg, "indSinc"));
      p.nfe = ElementoBruto(p.mensagem, "NFe");
      xmlNode* inf = Filho(Filho(msg, "NFe"), "infNFe");
      xmlNode* ide = Filho(inf, "ide");
      const std::string id = Atributo(inf, "Id");
      // A 47-character Id is a three-character prefix plus the 44-digit key. Any other Id is kept
      // whole, so the comparison below fails.
      p.chave = id.size() == 47 ? id.substr(3) : id;
      p.tpEmis = std::atoi(Texto(Filho(ide, "tpEmis")).c_str());
      const std::string dh = Texto(Filho(ide, "dhEmi"));
      // Rebuilds the 43 digits: cUF, YYMM from dhEmi ("2024-05-10T..." gives "2405"), CNPJ padded
      // to 14, mod, serie to 3, nNF to 9, tpEmis, cNF to 8.
      const std::string semDv = Texto(Filho(ide, "cUF")) + (dh.size() >= 7 ? dh.substr(2, 2) + dh.substr(5, 2) : "") +
                                Zeros(Texto(Filho(Filho(inf, "emit"), "CNPJ")), 14) + Texto(Filho(ide, "mod")) +
                                Zeros(Texto(Filho(ide, "serie")), 3) + Zeros(Texto(Filho(ide, "nNF")), 9) +
                                Texto(Filho(ide, "tpEmis")) + Zeros(Texto(Filho(ide, "cNF")), 8);
      // Correct only with exactly 43 rebuilt digits, cDV equal to their Mod11, and the Id's key
      // equal to the rebuilt digits plus that digit.
      p.chaveConfere = semDv.size() == 43 && Texto(Filho(ide, "cDV")) == std::to_string(Mod11(semDv)) &&
                       p.chave == semDv + std::to_string(Mod11(semDv));
      // The signature is checked over the raw NFe element alone.
      p.assinaturaValida = AssinaturaValida(p.nfe);
      break;
    }
    case ServicoSefaz::RetAutorizacao:
      p.nRec = Texto(Filho(msg, "nRec"));
      p.chaveConfere = true;  // a receipt carries no key
      break;
    case ServicoSefaz::ConsultaProtocolo:
      p.chave = Texto(Filho(msg, "chNFe"));
      // Needs 44 characters whose last one is the Mod11 of the first 43.
      p.chaveConfere = p.chave.size() == 44 && Mod11(p.chave.substr(0, 43)) == p.chave[43] - '0';
      break;
    case ServicoSefaz::Evento: {
      p.idLote = Texto(Filho(msg, "idLote"));
      xmlNode* inf = Filho(Filho(msg, "evento"), "infEvento");
      p.chave = Texto(Filho(inf, "chNFe"));
      const std::string seq = Zeros(Texto(Filho(inf, "nSeqEvento")), 2);
      // The Id must also be "ID" + tpEvento + key + two-digit sequence, e.g. "ID110111" + key +
      // "01" for sequence 1.
      p.chaveConfere = p.chave.size() == 44 && Mod11(p.chave.substr(0, 43)) == p.chave[43] - '0' &&
                       Atributo(inf, "Id") == "ID" + Texto(Filho(inf, "tpEvento")) + p.chave + seq;
      p.assinaturaValida = AssinaturaValida(p.mensagem);
      break;
    }
    case ServicoSefaz::Inutilizacao: {
      xmlNode* inf = Filho(msg, "infInut");
      // CNPJ is compared as sent, while serie and both numbers are zero-padded.
      p.chaveConfere = Atributo(inf, "Id") ==
                       "ID" + Texto(Filho(inf, "cUF")) + Texto(Filho(inf, "ano")) + Texto(Filho(inf, "CNPJ")) +
                           Texto(Filho(inf, "mod")) + Zeros(Texto(Filho(inf, "serie")), 3) +
                           Zeros(Texto(Filho(inf, "nNFIni")), 9) + Zeros(Texto(Filho(inf, "nNFFin")), 9);
      // Inutilização has no access key, so its Id is recorded as the key.
      p.chave = Atributo(inf, "Id");
      p.assinaturaValida = AssinaturaValida(p.mensagem);
      break;
    }
    case ServicoSefaz::Status:
      p.chaveConfere = true;
      break;
  }
}

// protNFe for tpAmb 2. nProt and digVal are left out when empty, and xMotivo defaults from cStat.
std::string Protocolo(const std::string& chave, int cStat, const std::string& nProt, const std::string& digVal,
                      const std::string& xMotivo = {}) {
  std::string t = "<protNFe versao=\"4.00\"><infProt><tpAmb>2</tpAmb><verAplic>" + std::string(kVerAplic) +
                  "</verAplic><chNFe>" + chave + "</chNFe><dhRecbto>" + Agora() + "</dhRecbto>";
  if (!nProt.empty()) t += "<nProt>" + nProt + "</nProt>";
  if (!digVal.empty()) t += "<digVal>" + digVal + "</digVal>";
  return t + "<cStat>" + std::to_string(cStat) + "</cStat><xMotivo>" +
         (xMotivo.empty() ? MotivoPadrao(cStat) : xMotivo) + "</xMotivo></infProt></protNFe>";
}

// The number of a key: the issuer's CNPJ, the model, the series and the number (the month, the
// emission type and the code aside).
std::string NumeroDaChave(const std::string& chave) { return chave.size() == 44 ? chave.substr(6, 28) : chave; }

// Text of the first DigestValue in the NFe, the default digVal; empty when the tags are missing.
// 13 is the length of "<DigestValue>".
std::string Digest(const std::string& nfe) {
  const std::size_t i = nfe.find("<DigestValue>");
  const std::size_t f = nfe.find("</DigestValue>");
  return i == std::string::npos || f == std::string::npos ? std::string() : nfe.substr(i + 13, f - i - 13);
}

}  // namespace

// Examines the request, then under the lock picks the status and records the request. The order of
// precedence is: refusal (500 Fault), schema 225, signature 297 for the three signed services, key
// 502, then the next scripted answer. A failed check consumes no script entry, so scripted answers
// stay aligned with valid requests.
void SefazFalsa::Atender(ServicoSefaz s, const httplib::Request& req, httplib::Response& res) {
  PedidoSefaz p;
  p.servico = s;
  Examinar(s, req, p);
  RespostaSefaz r;
  {
    std::lock_guard l(m_);
    if (p.recusa.empty()) {
      if (!p.errosEsquema.empty()) r.cStat = 225;
      else if ((s == ServicoSefaz::Autorizacao || s == ServicoSefaz::Evento || s == ServicoSefaz::Inutilizacao) &&
               !p.assinaturaValida)
        r.cStat = 297;
      else if (!p.chaveConfere) r.cStat = 502;
      else if (auto& fila = roteiro_[s]; !fila.empty()) {
        r = fila.front();
        fila.pop_front();
      }
    }
    // Recorded before answering, so Pedidos shows the request even while its answer is held.
    p.resposta = r.forma;
    pedidos_.push_back(p);
  }
  if (!p.recusa.empty()) {
    res.status = 500;
    res.set_content(Falha("Requisicao recusada: " + p.recusa), "application/soap+xml; charset=utf-8");
    return;
  }
  std::string corpo;
  // Only these forms build a body. The others never call Responder, so they register nothing and
  // use no sequence number.
  if (r.forma == RespostaSefaz::Forma::Normal || r.forma == RespostaSefaz::Forma::Gzip ||
      r.forma == RespostaSefaz::Forma::ForaDoEsquema) {
    // Responder changes shared state under the lock, and the notify wakes EsperarAutorizacao for
    // keys it just registered.
    std::lock_guard l(m_);
    corpo = Responder(s, p, r);
    cv_.notify_all();
    // Scripted one-shot substitution of the first occurrence, applied to the ret message before
    // wrapping.
    if (!r.trocar.empty()) {
      const std::size_t i = corpo.find(r.trocar);
      if (i != std::string::npos) corpo.replace(i, r.trocar.size(), r.por);
    }
    // Inserts an unknown element right after the ret element's opening tag, so the answer no
    // longer matches its schema.
    if (r.forma == RespostaSefaz::Forma::ForaDoEsquema) corpo.insert(corpo.find('>') + 1, "<campoEstranho>1</campoEstranho>");
    corpo = std::string("<?xml version=\"1.0\" encoding=\"utf-8\"?><soap:Envelope xmlns:soap=\"") + kSoap12 +
            "\"><soap:Body><nfeResultMsg xmlns=\"" + Namespace(s) + "\">" + corpo +
            "</nfeResultMsg></soap:Body></soap:Envelope>";
  }
  {
    std::unique_lock l(m_);
    // Silencio waits for Liberar; a delay waits at most atraso and ends early on Liberar. Waiting
    // releases the lock, so other handlers proceed.
    if (r.forma == RespostaSefaz::Forma::Silencio) cv_.wait(l, [this] { return liberado_; });
    else if (r.atraso.count() > 0) cv_.wait_for(l, r.atraso, [this] { return liberado_; });
  }
  switch (r.forma) {
    case RespostaSefaz::Forma::Silencio:
    case RespostaSefaz::Forma::ErroHttp:
      // Once released, Silencio answers the same way as ErroHttp.
      res.status = 503;
      res.set_content(r.xMotivo.empty() ? "Servico indisponivel" : r.xMotivo, "text/plain");
      return;
    case RespostaSefaz::Forma::FalhaSoap:
      res.status = 500;
      res.set_content(Falha(r.xMotivo), "application/soap+xml; charset=utf-8");
      return;
    // Declares 1000 bytes with a provider that fails at once, so the client gets a truncated body.
    case RespostaSefaz::Forma::Queda:
      res.status = 200;
      res.set_content_provider(
          1000, "application/soap+xml; charset=utf-8",
          [](std::size_t, std::size_t, httplib::DataSink&) { return false; });
      return;
    case RespostaSefaz::Forma::NaoXml:
      res.status = 200;
      res.set_content("<<isto nao e XML", "application/soap+xml; charset=utf-8");
      return;
    case RespostaSefaz::Forma::Gzip:
      res.status = 200;
      res.set_header("Content-Encoding", "gzip");
      res.set_content(Gzip(corpo), "application/soap+xml; charset=utf-8");
      return;
    default:
      res.status = 200;
      res.set_content(corpo, "application/soap+xml; charset=utf-8");
  }
}

// The ret message of the service for the request and the scripted answer (under the lock).
std::string SefazFalsa::Responder(ServicoSefaz s, const PedidoSefaz& p, const RespostaSefaz& r) {
  // Every ret message uses the NF-e namespace; cUF and cOrgao are fixed at 35.
  const std::string ns = std::string(" xmlns=\"") + kNfe + "\"";
  auto motivo = [&](int c) { return r.xMotivo.empty() ? MotivoPadrao(c) : r.xMotivo; };
  auto cabeca = [&](int c) {
    return "<tpAmb>2</tpAmb><verAplic>" + std::string(kVerAplic) + "</verAplic><cStat>" + std::to_string(c) +
           "</cStat><xMotivo>" + motivo(c) + "</xMotivo><cUF>35</cUF><dhRecbto>" + Agora() + "</dhRecbto>";
  };
  auto registrar = [&](const std::string& chave, int cStatProt, const std::string& digVal) {
    // Every call uses a sequence number, but only authorising or denial statuses are stored, so a
    // rejected key stays unknown to consultations.
    Autorizacao a{"1352400000" + Zeros(std::to_string(++sequencia_), 5), digVal, cStatProt};
    if (cStatProt == 100 || cStatProt == 150 || cStatProt == 110 || (cStatProt >= 301 && cStatProt <= 303))
      autorizadas_[chave] = a;
    return a;
  };
  // The authority's answer to a document whose key, or whose number under another key, it already
  // holds as authorised: the key is never authorised twice (204), nor the number (539).
  auto duplicidade = [&](const std::string& chave) -> std::optional<std::pair<int, std::string>> {
    for (const auto& [outra, a] : autorizadas_) {
      // Only authorised keys (100, 150) count; denied ones block nothing.
      if (a.cStat != 100 && a.cStat != 150) continue;
      if (outra == chave)
        return std::pair{204, "Rejeicao: Duplicidade de NF-e [nProt:" + a.nProt + "][dhAut:" + Agora() + "]"};
      // Compares characters 6 to 33 of both keys: CNPJ, model, series and number.
      if (NumeroDaChave(outra) == NumeroDaChave(chave))
        return std::pair{539, "Rejeicao: Duplicidade de NF-e, com diferenca na Chave de Acesso [chNFe:" + outra +
                                  "][nRec:351000000000001]"};
    }
    return std::nullopt;
  };
  // A lot's protocol: the duplicity answer, or the scripted status registered.
  auto protocoloDoLote = [&](const std::string& chave, int cStatProt, const std::string& digVal) {
    if (cStatProt == 100 || cStatProt == 150) {
      if (const auto d = duplicidade(chave)) return Protocolo(chave, d->first, "", "", d->second);
    }
    const Autorizacao a = registrar(chave, cStatProt, digVal);
    // nProt and digVal are included when the key is among the authorised ones after registering.
    const bool comProtocolo = a.cStat == cStatProt && autorizadas_.count(chave);
    return Protocolo(chave, cStatProt, comProtocolo ? a.nProt : "", comProtocolo ? digVal : "");
  };
  switch (s) {
    case ServicoSefaz::Autorizacao: {
      // indSinc "1" means synchronous: the default is 104 with the protocol inline. Otherwise the
      // default is 103 with a receipt, and a scripted 104 is turned into 103. Any other scripted
      // cStat gets a bare header with no protocol and no lot.
      const bool sincrono = p.indSinc == "1";
      int c = r.cStat ? r.cStat : (sincrono ? 104 : 103);
      if (c == 104 && !sincrono) c = 103;
      const int prot = r.cStatProt ? r.cStatProt : 100;
      // The default digVal is the NFe's own DigestValue.
      const std::string digVal = r.digVal.empty() ? Digest(p.nfe) : r.digVal;
      if (c == 104) {
        return "<retEnviNFe" + ns + " versao=\"4.00\">" + cabeca(104) + protocoloDoLote(p.chave, prot, digVal) +
               "</retEnviNFe>";
      }
      if (c == 103) {
        // Receipt: a fixed prefix plus the sequence padded to five digits. The lot keeps the key,
        // digVal and protocol status for RetAutorizacao.
        const std::string nRec = "3510000000" + Zeros(std::to_string(++sequencia_), 5);
        lotes_[nRec] = Lote{p.chave, digVal, prot};
        return "<retEnviNFe" + ns + " versao=\"4.00\">" + cabeca(103) + "<infRec><nRec>" + nRec +
               "</nRec><tMed>1</tMed></infRec></retEnviNFe>";
      }
      return "<retEnviNFe" + ns + " versao=\"4.00\">" + cabeca(c) + "</retEnviNFe>";
    }
    case ServicoSefaz::RetAutorizacao: {
      // Default 104, with the lot's protocol when the receipt is known; an unknown receipt gets
      // 104 without protNFe. Each query registers again, so a second query of an authorised lot
      // finds its own key and answers 204.
      const int c = r.cStat ? r.cStat : 104;
      std::string t = "<retConsReciNFe" + ns + " versao=\"4.00\"><tpAmb>2</tpAmb><verAplic>" + kVerAplic +
                      "</verAplic><nRec>" + p.nRec + "</nRec><cStat>" + std::to_string(c) + "</cStat><xMotivo>" +
                      motivo(c) + "</xMotivo><cUF>35</cUF><dhRecbto>" + Agora() + "</dhRecbto>";
      auto it = lotes_.find(p.nRec);
      if (c == 104 && it != lotes_.end()) {
        const int prot = r.cStatProt ? r.cStatProt : it->second.cStatProt;
        t += protocoloDoLote(it->second.chave, prot, it->second.digVal);
      }
      return t + "</retConsReciNFe>";
    }
    case ServicoSefaz::ConsultaProtocolo: {
      auto it = autorizadas_.find(p.chave);
      // Defaults to the key's stored status or 217 when unknown; protNFe is added only when the
      // answered status equals the stored one.
      int c = r.cStat ? r.cStat : (it != autorizadas_.end() ? it->second.cStat : 217);
      std::string t = "<retConsSitNFe" + ns + " versao=\"4.00\">" + cabeca(c) + "<chNFe>" + p.chave + "</chNFe>";
      if (it != autorizadas_.end() && c == it->second.cStat)
        t += Protocolo(p.chave, c, it->second.nProt, it->second.digVal);
      return t + "</retConsSitNFe>";
    }
    case ServicoSefaz::Evento: {
      // The lot status is the scripted cStatProt, else 225, 297 or 502 set by the checks, else
      // 128. Only 128 carries a retEvento, defaulting to 135. Statuses 135 and 573 get a protocol
      // number, and tpEvento and nSeqEvento are fixed.
      const int lote = r.cStatProt ? r.cStatProt : (r.cStat == 225 || r.cStat == 297 || r.cStat == 502 ? r.cStat : 128);
      std::string t = "<retEnvEvento" + ns + " versao=\"1.00\"><idLote>" + (p.idLote.empty() ? "1" : p.idLote) +
                      "</idLote><tpAmb>2</tpAmb><verAplic>" + kVerAplic + "</verAplic><cOrgao>35</cOrgao><cStat>" +
                      std::to_string(lote) + "</cStat><xMotivo>" + MotivoPadrao(lote) + "</xMotivo>";
      if (lote == 128) {
        const int c = r.cStat ? r.cStat : 135;
        t += "<retEvento versao=\"1.00\"><infEvento><tpAmb>2</tpAmb><verAplic>" + std::string(kVerAplic) +
             "</verAplic><cOrgao>35</cOrgao><cStat>" + std::to_string(c) + "</cStat><xMotivo>" + motivo(c) +
             "</xMotivo><chNFe>" + p.chave + "</chNFe><tpEvento>110111</tpEvento><xEvento>Cancelamento registrado"
             "</xEvento><nSeqEvento>1</nSeqEvento><dhRegEvento>" + Agora() + "</dhRegEvento>";
        if (c == 135 || c == 573) t += "<nProt>1352400000" + Zeros(std::to_string(++sequencia_), 5) + "</nProt>";
        t += "</infEvento></retEvento>";
      }
      return t + "</retEnvEvento>";
    }
    case ServicoSefaz::Inutilizacao: {
      // Only the default 102 gets a protocol number.
      const int c = r.cStat ? r.cStat : 102;
      std::string t = "<retInutNFe" + ns + " versao=\"4.00\"><infInut><tpAmb>2</tpAmb><verAplic>" + kVerAplic +
                      "</verAplic><cStat>" + std::to_string(c) + "</cStat><xMotivo>" + motivo(c) +
                      "</xMotivo><cUF>35</cUF><dhRecbto>" + Agora() + "</dhRecbto>";
      if (c == 102) t += "<nProt>1352400000" + Zeros(std::to_string(++sequencia_), 5) + "</nProt>";
      return t + "</infInut></retInutNFe>";
    }
    case ServicoSefaz::Status: {
      // Default 107 (in operation), with tMed 1.
      const int c = r.cStat ? r.cStat : 107;
      return "<retConsStatServ" + ns + " versao=\"4.00\">" + cabeca(c) + "<tMed>1</tMed></retConsStatServ>";
    }
  }
  // Reached only for a value outside the six enumerators.
  return {};
}

}  // namespace vorzo::teste
