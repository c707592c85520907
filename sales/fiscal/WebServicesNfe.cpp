/*
 * Sends messages to the tax authority's SOAP services and reads their answers through one path,
 * Chamar. Chamar checks the message against its schema, looks up the address, saves the request,
 * and posts through the injected transport or Postar. It then saves the answer, unwraps Envelope,
 * Body and nfeResultMsg, and checks the ret element against its schema. The public operations
 * build a message, call Chamar and read fields from the returned text with the xmlNode helpers
 * below. limite_ is shared by TempoRequisicaoMs and AguardarAntesDe, so a whole polling loop stays
 * within one deadline.
 */
#include "sales/fiscal/WebServicesNfe.hpp"

#include <fcntl.h>
#include <libxml/tree.h>
#include <openssl/crypto.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <system_error>
#include <vector>

#include "framework/DataHora.hpp"
#include "framework/Ini.hpp"
#include "framework/Log.hpp"
#include "framework/Relogio.hpp"
#include "framework/Texto.hpp"
#include "framework/Trecho.hpp"
#include "framework/UtilsDB.hpp"
#include "platform/Http.hpp"
#include "platform/PastaSemLigacoes.hpp"
#include "sales/fiscal/ChaveAcesso.hpp"
#include "sales/fiscal/Esquemas.hpp"
#include "sales/fiscal/XmlNfce.hpp"

namespace vorzo::fiscal {

namespace {

constexpr const char* kSoap12 = "http://www.w3.org/2003/05/soap-envelope";
constexpr const char* kSoap11 = "http://schemas.xmlsoap.org/soap/envelope/";
// 8u << 20 is 8,388,608 bytes (8 MiB), the cap handed to the HTTP exchange; a larger body ends as
// RespostaInvalida through RespostaGrande.
constexpr std::size_t kRespostaMaxima = 8u << 20;

// Row i describes the ServicoWebNfe of value i, and kSufixos follows the same order, so both
// tables must keep the enum's order.
const TDescricaoServicoNfe kServicos[] = {
    {"NFeAutorizacao4", "nfeAutorizacaoLote", "enviNFe", "retEnviNFe", "enviNFe_v4.00.xsd", "retEnviNFe_v4.00.xsd",
     ServicoNfce::Autorizacao},
    {"NFeRetAutorizacao4", "nfeRetAutorizacaoLote", "consReciNFe", "retConsReciNFe", "consReciNFe_v4.00.xsd",
     "retConsReciNFe_v4.00.xsd", ServicoNfce::RetAutorizacao},
    {"NFeConsultaProtocolo4", "nfeConsultaNF", "consSitNFe", "retConsSitNFe", "consSitNFe_v4.00.xsd",
     "retConsSitNFe_v4.00.xsd", ServicoNfce::ConsultaProtocolo},
    {"NFeRecepcaoEvento4", "nfeRecepcaoEvento", "envEvento", "retEnvEvento", "envEventoCancNFe_v1.00.xsd",
     "retEnvEventoCancNFe_v1.00.xsd", ServicoNfce::RecepcaoEvento},
    {"NFeInutilizacao4", "nfeInutilizacaoNF", "inutNFe", "retInutNFe", "inutNFe_v4.00.xsd", "retInutNFe_v4.00.xsd",
     ServicoNfce::Inutilizacao},
    {"NFeStatusServico4", "nfeStatusServicoNF", "consStatServ", "retConsStatServ", "consStatServ_v4.00.xsd",
     "retConsStatServ_v4.00.xsd", ServicoNfce::StatusServico},
};

// File name endings of the saved request and answer of each service.
const char* const kSufixos[][2] = {{"env-lot", "rec"}, {"ped-rec", "pro-rec"}, {"ped-sit", "sit"},
                                   {"ped-eve", "eve"}, {"ped-inu", "inu"},     {"ped-sta", "sta"}};

// The local name as libxml holds it, without any prefix, so every name match in this file ignores
// prefixes.
std::string Nome(const xmlNode* n) { return reinterpret_cast<const char*>(n->name); }

// True only for an element with that local name in the SOAP 1.2 or SOAP 1.1 envelope namespace. A
// null node, or one without a namespace, gives false, which lets Chamar pass null down its
// unwrapping chain.
bool NoSoap(const xmlNode* n, const char* nome) {
  if (!n || n->type != XML_ELEMENT_NODE || Nome(n) != nome || !n->ns || !n->ns->href) return false;
  const std::string ns = reinterpret_cast<const char*>(n->ns->href);
  return ns == kSoap12 || ns == kSoap11;
}

// Skips text, whitespace and comment nodes; a null parent gives null.
xmlNode* PrimeiroElemento(xmlNode* pai) {
  for (xmlNode* c = pai ? pai->children : nullptr; c; c = c->next)
    if (c->type == XML_ELEMENT_NODE) return c;
  return nullptr;
}

// The first element child with that name; later ones with the same name are ignored. A null parent
// gives null, so calls can be nested as in FilhoNomeado(FilhoNomeado(a, "x"), "y").
xmlNode* FilhoNomeado(xmlNode* pai, std::string_view nome) {
  for (xmlNode* c = pai ? pai->children : nullptr; c; c = c->next)
    if (c->type == XML_ELEMENT_NODE && Nome(c) == nome) return c;
  return nullptr;
}

// Every matching element child, in document order; empty when pai is null.
std::vector<xmlNode*> FilhosNomeados(xmlNode* pai, std::string_view nome) {
  std::vector<xmlNode*> r;
  for (xmlNode* c = pai ? pai->children : nullptr; c; c = c->next)
    if (c->type == XML_ELEMENT_NODE && Nome(c) == nome) r.push_back(c);
  return r;
}

// The text of the node and all its descendants, copied out of libxml's buffer, which is then
// freed, and trimmed; a null node gives an empty string.
std::string TextoDe(xmlNode* n) {
  if (!n) return {};
  xmlChar* t = xmlNodeGetContent(n);
  std::string s = t ? reinterpret_cast<const char*>(t) : "";
  xmlFree(t);
  return Trim(s);
}

// A missing child, or a missing parent, reads as an empty string.
std::string Campo(xmlNode* pai, std::string_view nome) { return TextoDe(FilhoNomeado(pai, nome)); }

// A number of the answer: digits only (none reads 0); one beyond an int is an invalid answer.
int Numero(xmlNode* pai, std::string_view nome) {
  const std::string s = Campo(pai, nome);
  std::int64_t v = 0;
  // For "104", v becomes 1, 10, 104. For "10a", the 'a' makes the whole value 0. For "2147483648",
  // the last digit passes int's maximum and throws.
  for (char c : s) {
    if (c < '0' || c > '9') return 0;
    v = v * 10 + (c - '0');
    // The check runs after every digit, so v stays below about 21.5 billion and the 64-bit
    // accumulator cannot overflow.
    if (v > std::numeric_limits<int>::max())
      throw ErroEnvioNfe(FalhaEnvioNfe::RespostaInvalida, "Resposta inválida da SEFAZ: " + std::string(nome) +
                                                              " fora do intervalo (" + TrechoLegivel(s, 40) + ")");
  }
  return static_cast<int>(v);
}

// The element as a document of its own (namespaces it leant on declared on it), as text.
std::string TextoElemento(xmlNode* n) {
  // A new document gets a deep copy of the element (the 1 means recursive). xmlReconciliateNs then
  // declares on the copy any namespace it used from its ancestors, so the text parses on its own.
  DocXml doc(xmlNewDoc(reinterpret_cast<const xmlChar*>("1.0")));
  xmlNode* copia = xmlDocCopyNode(n, doc.get(), 1);
  xmlDocSetRootElement(doc.get(), copia);
  xmlReconciliateNs(doc.get(), copia);
  return SerializarXml(doc.get());
}

// xml keeps the whole protNFe element. Each field is read from infProt; if infProt is absent, the
// helpers see a null parent and leave strings empty and numbers 0.
TProtocoloAutorizacaoNfe LerProtocolo(xmlNode* prot) {
  TProtocoloAutorizacaoNfe p;
  p.xml = TextoElemento(prot);
  xmlNode* inf = FilhoNomeado(prot, "infProt");
  p.tpAmb = Numero(inf, "tpAmb");
  p.verAplic = Campo(inf, "verAplic");
  p.chNFe = Campo(inf, "chNFe");
  p.dhRecbto = Campo(inf, "dhRecbto");
  p.nProt = Campo(inf, "nProt");
  p.digVal = Campo(inf, "digVal");
  p.cStat = Numero(inf, "cStat");
  p.xMotivo = Campo(inf, "xMotivo");
  return p;
}

std::string ChaveDaNfe(std::string_view nfe) {
  const std::size_t p = nfe.find("Id=\"NFe");
  // 7 is the length of Id="NFe. The 44 characters after its first occurrence are the key; fewer
  // than 44 left after it throws ErroFiscal.
  if (p == std::string_view::npos || p + 7 + 44 > nfe.size()) throw ErroFiscal("NFe sem a chave de acesso no Id");
  return std::string(nfe.substr(p + 7, 44));
}

// Holds the PEM text of the private key for one request and wipes it afterwards.
struct TextoSecreto {
  std::string texto;
  // Runs on every way out of Postar, a return or a throw, so the key text is wiped either way.
  ~TextoSecreto() {
    if (!texto.empty()) OPENSSL_cleanse(texto.data(), texto.size());
  }
};

// This is the default transport. It checks the certificate and the CA bundle before it builds
// anything, runs one HTTP exchange, and maps the platform's failure kinds onto FalhaEnvioNfe.
TRespostaHttpNfe Postar(const std::string& url, const TDescricaoServicoNfe& d, ServicoWebNfe servico,
                    const std::string& envelope, const TConfiguracaoWebServicesNfe& config, int timeoutMs) {
  if (!config.certificado)
    throw ErroEnvioNfe(FalhaEnvioNfe::Configuracao, "Certificado digital não carregado para o serviço " +
                                                        std::string(d.nome));
  const std::string onde = std::string(kChaveCertificadosCaSefaz) + " da seção " + kSecaoNfce;
  if (config.certificadosCa.empty())
    throw ErroEnvioNfe(FalhaEnvioNfe::Configuracao,
                       "Cadeia de certificados da SEFAZ não configurada (" + onde + ")");
  {
    // Opening the file and reading one byte shows it exists, is readable and is not empty; an
    // empty file fails the same way a missing one does.
    std::ifstream f(config.certificadosCa, std::ios::binary);
    char c;
    if (!f || !f.get(c))
      throw ErroEnvioNfe(FalhaEnvioNfe::Configuracao, "Cadeia de certificados da SEFAZ ausente ou ilegível: " +
                                                          config.certificadosCa.string() + " (" + onde + ")");
  }
  // The key's text is lent to the exchange, not copied: the only copy is this one, wiped once the
  // exchange is over.
  const std::string certificado = config.certificado->PemCertificado() + config.certificado->PemCadeia();
  TextoSecreto chave{config.certificado->PemChavePrivada()};
  plataforma::PedidoHttp pedido;
  pedido.url = url;
  pedido.metodo = "POST";
  pedido.corpo = envelope;
  // The SOAP action travels as a Content-Type parameter, in the SOAP 1.2 way; this is the only
  // header set.
  pedido.cabecalhos = {"Content-Type: " + TipoConteudoSoap(servico)};
  pedido.codificacoes = "";
  pedido.prazo = pedido.prazoConexao = std::chrono::milliseconds(timeoutMs);
  pedido.certificadosCa = config.certificadosCa;
  pedido.tls12 = true;
  pedido.certificadoCliente = certificado;
  pedido.chaveCliente = chave.texto;
  pedido.tamanhoMaximo = kRespostaMaxima;
  try {
    plataforma::RespostaHttp r = plataforma::ExecutarHttp(pedido);
    TRespostaHttpNfe resposta;
    resposta.status = r.status;
    resposta.corpo = std::move(r.corpo);
    return resposta;
  } catch (const plataforma::ErroHttp& e) {
    // Cliente, TempoEsgotado and RespostaGrande get their own failures; Cliente's message omits
    // the platform text. Transporte and Interrompida break out and become the generic Transporte
    // failure below, carrying e.what().
    switch (e.TipoFalha()) {
      case plataforma::ErroHttp::Tipo::Cliente:
        throw ErroEnvioNfe(FalhaEnvioNfe::Transporte, "Falha ao iniciar a comunicação com a SEFAZ");
      case plataforma::ErroHttp::Tipo::TempoEsgotado:
        throw ErroEnvioNfe(FalhaEnvioNfe::TempoEsgotado, "Tempo de espera esgotado na comunicação com a SEFAZ (" +
                                                             std::string(d.nome) + ", " + std::to_string(timeoutMs) +
                                                             " ms): " + e.what());
      case plataforma::ErroHttp::Tipo::RespostaGrande:
        throw ErroEnvioNfe(FalhaEnvioNfe::RespostaInvalida, "Resposta grande demais do serviço " + std::string(d.nome));
      case plataforma::ErroHttp::Tipo::Transporte:
      case plataforma::ErroHttp::Tipo::Interrompida:
        break;
    }
    throw ErroEnvioNfe(FalhaEnvioNfe::Transporte,
                       "Falha na comunicação com a SEFAZ (" + std::string(d.nome) + "): " + e.what());
  }
}

// 17 digits: four for the year, two each for month, day, hour, minute and second, and three for
// milliseconds. It begins every saved file name, so the names in a day's folder sort by time.
std::string Carimbo() {
  const PartesDataHora p = DecodificarDataHora(DiasDeInstante(Agora()));
  char s[32];
  std::snprintf(s, sizeof s, "%04d%02d%02d%02d%02d%02d%03d", p.ano, p.mes, p.dia, p.hora, p.minuto, p.segundo,
                p.milissegundo);
  return s;
}

}  // namespace

// The enum's value is used directly as the row index into kServicos.
const TDescricaoServicoNfe& DescricaoServico(ServicoWebNfe servico) { return kServicos[static_cast<int>(servico)]; }

std::string NamespaceServico(ServicoWebNfe servico) {
  return std::string("http://www.portalfiscal.inf.br/nfe/wsdl/") + DescricaoServico(servico).nome;
}

std::string AcaoSoap(ServicoWebNfe servico) { return NamespaceServico(servico) + "/" + DescricaoServico(servico).operacao; }

std::string TipoConteudoSoap(ServicoWebNfe servico) {
  return "application/soap+xml; charset=utf-8; action=\"" + AcaoSoap(servico) + "\"";
}

// Only a declaration at position 0 is cut, up to and including its "?>", because it cannot sit
// inside the body. A declaration with no "?>" leaves an empty message, and leading whitespace
// keeps the declaration in place.
std::string EnvelopeSoap(ServicoWebNfe servico, std::string_view mensagem) {
  std::string m(mensagem);
  if (m.rfind("<?xml", 0) == 0) {
    const std::size_t fim = m.find("?>");
    m = fim == std::string::npos ? std::string() : m.substr(fim + 2);
  }
  return std::string("<?xml version=\"1.0\" encoding=\"utf-8\"?><soap12:Envelope xmlns:soap12=\"") + kSoap12 +
         "\"><soap12:Body><nfeDadosMsg xmlns=\"" + NamespaceServico(servico) + "\">" + m +
         "</nfeDadosMsg></soap12:Body></soap12:Envelope>";
}

// The settings file is read again on every call; ConfiguracaoWebServices calls this once for each
// configuration it builds.
std::filesystem::path CertificadosCaSefaz() {
  return TIniArquivo::Abrir(ArquivoConfiguracaoBanco()).Ler(kSecaoNfce, kChaveCertificadosCaSefaz);
}

// aguardarConsultaRetMs is not copied from the component and keeps its default of 0.
TConfiguracaoWebServicesNfe ConfiguracaoWebServices(const TConfiguracaoNfce& c) {
  TConfiguracaoWebServicesNfe w;
  w.uf = Trim(c.uf);
  w.tpAmb = c.tpAmb;
  w.certificado = c.certificado;
  w.certificadosCa = CertificadosCaSefaz();
  w.pastaXml = c.pastaXml;
  w.salvarMensagens = c.salvarMensagens;
  w.timeoutMs = c.timeoutMs;
  w.ajustaAguardaConsultaRet = c.ajustaAguardaConsultaRet;
  w.intervaloTentativasMs = c.intervaloTentativasMs;
  w.tentativas = c.tentativas;
  return w;
}

TClienteWebServicesNfe::TClienteWebServicesNfe(TConfiguracaoWebServicesNfe configuracoes, TransporteNfe transporte)
    : config_(std::move(configuracoes)), transporte_(std::move(transporte)) {}

// The configured time-out, raised to at least 1 ms, is then cut to the time left before limite_.
// For example, 60000 configured with 12500 ms left gives 12500; with the deadline already passed,
// it throws Prazo instead.
int TClienteWebServicesNfe::TempoRequisicaoMs() const {
  int ms = std::max(1, config_.timeoutMs);
  if (limite_) {
    const auto resta =
        std::chrono::duration_cast<std::chrono::milliseconds>(*limite_ - std::chrono::steady_clock::now()).count();
    if (resta <= 0) throw ErroEnvioNfe(FalhaEnvioNfe::Prazo, "Prazo de envio à SEFAZ esgotado");
    ms = static_cast<int>(std::min<long long>(ms, resta));
  }
  return ms;
}

// A wait that would reach or pass the deadline throws Prazo before sleeping. A wait of zero or
// less returns at once, without looking at the deadline.
void TClienteWebServicesNfe::AguardarAntesDe(int ms) const {
  if (ms <= 0) return;
  if (limite_ && std::chrono::steady_clock::now() + std::chrono::milliseconds(ms) >= *limite_)
    throw ErroEnvioNfe(FalhaEnvioNfe::Prazo, "Prazo de envio à SEFAZ esgotado");
  Esperar(std::chrono::milliseconds(ms));
}

// The copy goes to pastaXml/yyyy/MM/dd/<carimbo>[-identificacao]-<sufixo>.xml. Nothing is written
// when saving is off, no folder is set, or the content is empty.
void TClienteWebServicesNfe::Salvar(std::string_view identificacao, std::string_view sufixo,
                                    std::string_view conteudo) const {
  if (!config_.salvarMensagens || config_.pastaXml.empty() || conteudo.empty()) return;
  const PartesDataHora p = DecodificarDataHora(DiasDeInstante(Agora()));
  std::filesystem::path relativo;
  // The year is padded to 4 digits, month and day to 2, so month 3 and day 7 give the folders 03
  // and 07.
  for (int parte : {p.ano, p.mes, p.dia}) relativo /= ZerosEsquerda(std::to_string(parte), parte == p.ano ? 4 : 2);
  std::string nome = Carimbo();
  if (!identificacao.empty()) nome += "-" + std::string(identificacao);
  nome += "-" + std::string(sufixo) + ".xml";
  const std::filesystem::path arquivo = config_.pastaXml / relativo / nome;
  // The copy is the station's record, never a condition of the send: whatever stops it is logged
  // and the message goes out all the same.
  const auto naoGuardada = [&](const std::string& motivo) {
    GravarLog("NFCE - não foi possível gravar " + arquivo.string() + ": " + motivo +
              "; a cópia da mensagem não é guardada e o envio segue");
  };
  // The messages hold the buyer's tax number and name: every level made here, the message folder's
  // own included, is for the service's user alone. That user writes these folders, so a process of
  // root walks them level by level and never through a link: one planted at the year, month or
  // day would send root's copies, and the folders it makes, wherever the link named.
  const plataforma::AberturaSemLigacao dia = plataforma::AbrirPastaSemLigacoes(config_.pastaXml / relativo, 0700);
  // Returning the lambda's void result leaves Salvar right after the log line.
  if (!dia.Aberta()) return naoGuardada(dia.motivo);
  // A new file only: nothing planted under the name (a link, a FIFO, a second name of someone
  // else's file) is opened, truncated or waited on.
  plataforma::AberturaSemLigacao copia =
      plataforma::AbrirArquivoNaPasta(dia.fd.get(), dia.lugar, nome, O_WRONLY | O_CREAT | O_EXCL, 0600);
  if (!copia.Aberta()) return naoGuardada(copia.motivo);
  // After a short write, errno from that write is kept. A close error counts only when the write
  // succeeded, so the first failure is the one logged.
  const bool escrita = plataforma::EscreverTudo(copia.fd.get(), conteudo) == conteudo.size();
  int erro = escrita ? 0 : errno;
  if (const int fechou = copia.fd.Fechar(); escrita && fechou != 0) erro = fechou;
  if (erro != 0) naoGuardada(std::strerror(erro));
}

std::string TClienteWebServicesNfe::Chamar(ServicoWebNfe servico, const std::string& mensagem,
                                           std::string_view identificacao) {
  const TDescricaoServicoNfe& d = DescricaoServico(servico);
  const auto& sufixo = kSufixos[static_cast<int>(servico)];
  // This check runs before the address is looked up or anything is saved, so a message that fails
  // it is never stored or posted.
  ValidarMensagem(mensagem, d.esquemaMensagem);
  std::string url;
  try {
    // A failed address lookup becomes Configuracao, like the other causes of a send that never
    // left.
    url = EnderecoNfce(config_.uf, config_.tpAmb, d.endereco);
  } catch (const ErroFiscal& e) {
    throw ErroEnvioNfe(FalhaEnvioNfe::Configuracao, e.what());
  }
  // The request is saved before posting, so it stays on record even when the exchange then fails.
  Salvar(identificacao, sufixo[0], mensagem);
  GravarLog("NFCE - " + std::string(d.nome) + ": " + url);
  TRespostaHttpNfe resposta;
  try {
    const std::string envelope = EnvelopeSoap(servico, mensagem);
    const int ms = TempoRequisicaoMs();
    // An injected transport replaces Postar completely, including Postar's checks of the
    // certificate and the CA bundle.
    resposta = transporte_ ? transporte_(url, servico, envelope, ms) : Postar(url, d, servico, envelope, config_, ms);
  } catch (const ErroEnvioNfe& e) {
    GravarLog("NFCE - " + std::string(d.nome) + ": " + e.what());
    // On this path no answer exists, so only the request was saved.
    throw;
  }
  // The answer is saved before any check, so one refused below is still on disk.
  Salvar(identificacao, sufixo[1], resposta.corpo);
  const std::string servicoNome = d.nome;
  auto falha = [&](FalhaEnvioNfe tipo, const std::string& texto) {
    GravarLog("NFCE - " + servicoNome + ": " + texto);
    return ErroEnvioNfe(tipo, texto);
  };
  // Up to 200 readable characters of the body are quoted in the message.
  auto erroHttp = [&] {
    const std::string trecho = TrechoLegivel(resposta.corpo, 200);
    return falha(FalhaEnvioNfe::ErroHttp, "Erro HTTP " + std::to_string(resposta.status) + " do serviço " +
                                              servicoNome + (trecho.empty() ? "" : ": " + trecho));
  };
  DocXml doc;
  try {
    doc = LerXml(resposta.corpo);
  } catch (const ErroFiscal& e) {
    // A body that does not parse is reported as ErroHttp when the status is 400 or above (an HTML
    // error page, for instance), and as RespostaInvalida when it is below 400.
    if (resposta.status >= 400) throw erroHttp();
    throw falha(FalhaEnvioNfe::RespostaInvalida, "Resposta inválida do serviço " + servicoNome + ": " + e.what());
  }
  xmlNode* envelope = xmlDocGetRootElement(doc.get());
  // Any number of SOAP Header elements may come before Body. Any step that does not match leaves
  // null, which ends below as "sem <resposta>".
  xmlNode* corpo = NoSoap(envelope, "Envelope") ? PrimeiroElemento(envelope) : nullptr;
  while (corpo && NoSoap(corpo, "Header")) {
    corpo = corpo->next;
    while (corpo && corpo->type != XML_ELEMENT_NODE) corpo = corpo->next;
  }
  xmlNode* conteudo = NoSoap(corpo, "Body") ? PrimeiroElemento(corpo) : nullptr;
  // A fault is read before the HTTP status is looked at, so a 500 carrying a fault reports the
  // fault's text. The reason comes from SOAP 1.2 Reason/Text, then SOAP 1.1 faultstring, then all
  // the fault's text, cut to 500 characters.
  if (NoSoap(conteudo, "Fault")) {
    std::string motivo = TextoDe(FilhoNomeado(FilhoNomeado(conteudo, "Reason"), "Text"));
    if (motivo.empty()) motivo = Campo(conteudo, "faultstring");
    if (motivo.empty()) motivo = TextoDe(conteudo);
    motivo = TrechoLegivel(motivo, 500);
    throw falha(FalhaEnvioNfe::FalhaSoap, "Falha SOAP do serviço " + servicoNome + ": " + motivo);
  }
  if (resposta.status >= 400) throw erroHttp();
  // nfeResultMsg is matched by local name alone, and its first element must be the service's ret
  // element, for example retEnviNFe for Autorizacao.
  xmlNode* ret = conteudo && Nome(conteudo) == "nfeResultMsg" ? PrimeiroElemento(conteudo) : nullptr;
  if (!ret || Nome(ret) != d.resposta)
    throw falha(FalhaEnvioNfe::RespostaInvalida,
                "Resposta do serviço " + servicoNome + " sem " + std::string(d.resposta));
  // The ret element is serialised and parsed again, so the schema sees it as a root document with
  // its namespaces declared; this same text goes to the caller.
  const std::string texto = TextoElemento(ret);
  DocXml proprio;
  try {
    proprio = LerXml(texto);
  } catch (const ErroFiscal& e) {
    throw falha(FalhaEnvioNfe::RespostaInvalida, "Resposta inválida do serviço " + servicoNome + ": " + e.what());
  }
  const auto erros = ValidarEsquema(proprio.get(), d.esquemaResposta);
  if (!erros.empty())
    throw falha(FalhaEnvioNfe::RespostaInvalida, std::string(d.resposta) + " fora do esquema " +
                                                     d.esquemaResposta + ": " + erros.front());
  return texto;
}

// Picks the protocol whose chNFe equals the sent key; if several match, the last one wins. A
// protocol that is neither authorised (100, 150) nor denied (110, 301–303) throws RejeicaoNfe with
// the protocol's own cStat and xMotivo.
TRetornoAutorizacao TClienteWebServicesNfe::Processado(const std::vector<TProtocoloAutorizacaoNfe>& protocolos,
                                                        std::string_view chave, std::string_view nfe) const {
  const TProtocoloAutorizacaoNfe* p = nullptr;
  for (const auto& q : protocolos)
    if (q.chNFe == chave) p = &q;
  if (!p)
    throw ErroEnvioNfe(FalhaEnvioNfe::RespostaInvalida, "Lote processado sem o protocolo da chave " + std::string(chave));
  if (!p->Autorizado() && !p->Denegado()) throw RejeicaoNfe(p->cStat, p->xMotivo);
  TRetornoAutorizacao r;
  r.protocolo = *p;
  r.nfeEnviada = std::string(nfe);
  // nfeProc pairs the NFe bytes exactly as sent with the protocol element as received.
  r.nfeProc = MontarNfeProc(nfe, p->xml);
  return r;
}

TRetornoAutorizacao TClienteWebServicesNfe::Autorizar(std::string_view nfeTexto, bool sincrono) {
  const std::string nfe = NfeDoXml(nfeTexto);
  // The key read from the Id names the saved files and selects the matching protocol in the
  // answer.
  const std::string chave = ChaveDaNfe(nfe);
  std::string ret;
  try {
    // Every schema the lot's answer and its consultations are read against, before the lot leaves:
    // one missing after the send would leave an authorisation unread and a consultation to find it.
    try {
      ConferirEsquemasDoEnvio();
    } catch (const ErroFiscal& e) {
      throw MensagemForaDoEsquema(e.what());
    }
    // A MensagemForaDoEsquema from this block becomes LoteForaDoEsquema, which tells the caller
    // the authority never received the document.
    ret = Chamar(ServicoWebNfe::Autorizacao, MontarEnviNFe(nfe, sincrono), chave);
  } catch (const MensagemForaDoEsquema& e) {
    throw LoteForaDoEsquema(e.what());
  }
  DocXml doc = LerXml(ret);
  xmlNode* r = xmlDocGetRootElement(doc.get());
  const int cStat = Numero(r, "cStat");
  const std::string xMotivo = Campo(r, "xMotivo");
  // 104 means the lot was processed within this answer, so its protocols are read from retEnviNFe
  // itself and no receipt is polled.
  if (cStat == 104) {
    std::vector<TProtocoloAutorizacaoNfe> protocolos;
    for (xmlNode* p : FilhosNomeados(r, "protNFe")) protocolos.push_back(LerProtocolo(p));
    TRetornoAutorizacao a = Processado(protocolos, chave, nfe);
    a.sincrono = true;
    a.cStat = cStat;
    a.xMotivo = xMotivo;
    a.dhRecbto = Campo(r, "dhRecbto");
    return a;
  }
  // Only 103 leads to receipt polling; every other status is a rejection of the lot.
  if (cStat != 103) throw RejeicaoNfe(cStat, xMotivo);
  xmlNode* infRec = FilhoNomeado(r, "infRec");
  const std::string nRec = Campo(infRec, "nRec");
  int espera = config_.aguardarConsultaRetMs;
  // With the adjustment on, the first wait is at least tMed seconds: tMed 5 with a configured 0 ms
  // gives 5000 ms.
  if (config_.ajustaAguardaConsultaRet) espera = std::max(espera, Numero(infRec, "tMed") * 1000);
  // There is at least one consultation, even when tentativas is 0 or negative.
  const int tentativas = std::max(1, config_.tentativas);
  for (int i = 0; i < tentativas; ++i) {
    // With tentativas 10, a first wait of 5000 and an interval of 3000, there are at most 10
    // consultations after 32000 ms of waiting in all. AguardarAntesDe throws Prazo first if a wait
    // would pass the deadline.
    AguardarAntesDe(i == 0 ? espera : config_.intervaloTentativasMs);
    const TRetornoRecibo recibo = ConsultarRecibo(nRec);
    // 105 leads to the next attempt; any status other than 104 or 105 is a rejection.
    if (recibo.cStat == 105) continue;
    if (recibo.cStat != 104) throw RejeicaoNfe(recibo.cStat, recibo.xMotivo);
    TRetornoAutorizacao a = Processado(recibo.protocolos, chave, nfe);
    a.cStat = recibo.cStat;
    a.xMotivo = recibo.xMotivo;
    a.nRec = nRec;
    return a;
  }
  throw ErroEnvioNfe(FalhaEnvioNfe::TempoEsgotado, "Lote em processamento na SEFAZ após " +
                                                       std::to_string(tentativas) + " consultas do recibo " + nRec);
}

// Returns the receipt's status and every protNFe in it; what the statuses mean is left to the
// caller, here Autorizar.
TRetornoRecibo TClienteWebServicesNfe::ConsultarRecibo(std::string_view nRec) {
  const std::string ret =
      Chamar(ServicoWebNfe::RetAutorizacao, MontarConsReciNFe(config_.tpAmb, nRec), std::string(nRec));
  DocXml doc = LerXml(ret);
  xmlNode* r = xmlDocGetRootElement(doc.get());
  TRetornoRecibo recibo;
  recibo.cStat = Numero(r, "cStat");
  recibo.xMotivo = Campo(r, "xMotivo");
  recibo.nRec = Campo(r, "nRec");
  for (xmlNode* p : FilhosNomeados(r, "protNFe")) recibo.protocolos.push_back(LerProtocolo(p));
  return recibo;
}

TRetornoConsultaNfe TClienteWebServicesNfe::ConsultarProtocolo(std::string_view chave) {
  const std::string ret =
      Chamar(ServicoWebNfe::ConsultaProtocolo, MontarConsSitNFe(config_.tpAmb, chave), std::string(chave));
  DocXml doc = LerXml(ret);
  xmlNode* r = xmlDocGetRootElement(doc.get());
  TRetornoConsultaNfe c;
  c.cStat = Numero(r, "cStat");
  c.xMotivo = Campo(r, "xMotivo");
  c.chNFe = Campo(r, "chNFe");
  c.dhRecbto = Campo(r, "dhRecbto");
  // protocolo stays empty when the answer carries no protNFe.
  if (xmlNode* p = FilhoNomeado(r, "protNFe")) c.protocolo = LerProtocolo(p);
  return c;
}

// The certificate is checked here as well, because the event is signed before Chamar or Postar see
// it.
TRetornoEvento TClienteWebServicesNfe::Cancelar(const TPedidoCancelamento& evento) {
  if (!config_.certificado)
    throw ErroEnvioNfe(FalhaEnvioNfe::Configuracao, "Certificado digital não carregado para o serviço NFeRecepcaoEvento4");
  const std::string mensagem = MontarEnvEventoCancelamento(evento, *config_.certificado);
  const std::string ret = Chamar(ServicoWebNfe::RecepcaoEvento, mensagem, evento.chave);
  DocXml doc = LerXml(ret);
  xmlNode* r = xmlDocGetRootElement(doc.get());
  TRetornoEvento e;
  e.idLote = Numero(r, "idLote");
  e.tpAmb = Numero(r, "tpAmb");
  e.verAplic = Campo(r, "verAplic");
  e.cOrgao = Numero(r, "cOrgao");
  e.cStat = Numero(r, "cStat");
  e.xMotivo = Campo(r, "xMotivo");
  // The signed evento element is taken from the message exactly as sent, so procEventoNFe holds
  // the same bytes.
  e.eventoEnviado = ElementoDoXml(mensagem, "evento");
  for (xmlNode* re : FilhosNomeados(r, "retEvento")) {
    xmlNode* inf = FilhoNomeado(re, "infEvento");
    TRetEventoNfe x;
    x.cStat = Numero(inf, "cStat");
    x.xMotivo = Campo(inf, "xMotivo");
    x.chNFe = Campo(inf, "chNFe");
    x.tpEvento = Campo(inf, "tpEvento");
    x.dhRegEvento = Campo(inf, "dhRegEvento");
    x.nProt = Campo(inf, "nProt");
    x.xml = TextoElemento(re);
    e.eventos.push_back(std::move(x));
  }
  // procEventoNFe is built only when at least one retEvento came back, using the first; otherwise
  // xmlEvento stays empty, whatever the statuses were.
  if (!e.eventos.empty()) e.xmlEvento = MontarProcEventoNFe(e.eventoEnviado, e.eventos.front().xml);
  return e;
}

TRetornoInutilizacao TClienteWebServicesNfe::Inutilizar(const TPedidoInutilizacao& pedido) {
  if (!config_.certificado)
    throw ErroEnvioNfe(FalhaEnvioNfe::Configuracao, "Certificado digital não carregado para o serviço NFeInutilizacao4");
  const std::string ret =
      Chamar(ServicoWebNfe::Inutilizacao, MontarInutNFe(pedido, *config_.certificado), IdInutilizacao(pedido));
  DocXml doc = LerXml(ret);
  // The fields come from infInut under the root; xml keeps the whole retInutNFe text that Chamar
  // returned.
  xmlNode* inf = FilhoNomeado(xmlDocGetRootElement(doc.get()), "infInut");
  TRetornoInutilizacao i;
  i.tpAmb = Numero(inf, "tpAmb");
  i.cStat = Numero(inf, "cStat");
  i.xMotivo = Campo(inf, "xMotivo");
  i.dhRecbto = Campo(inf, "dhRecbto");
  i.nProt = Campo(inf, "nProt");
  i.xml = ret;
  return i;
}

TRetornoStatusServico TClienteWebServicesNfe::StatusServico() {
  // The message carries the state's code from CodigoUfIbge, while the trimmed state text names the
  // saved files.
  const int cUF = CodigoUfIbge(config_.uf);
  const std::string ret =
      Chamar(ServicoWebNfe::StatusServico, MontarConsStatServ(config_.tpAmb, cUF), Trim(config_.uf));
  DocXml doc = LerXml(ret);
  xmlNode* r = xmlDocGetRootElement(doc.get());
  TRetornoStatusServico s;
  s.tpAmb = Numero(r, "tpAmb");
  s.cUF = Numero(r, "cUF");
  s.cStat = Numero(r, "cStat");
  s.tMed = Numero(r, "tMed");
  s.xMotivo = Campo(r, "xMotivo");
  s.dhRecbto = Campo(r, "dhRecbto");
  return s;
}

}  // namespace vorzo::fiscal
