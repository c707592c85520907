#pragma once
// A fake state tax authority on loopback TLS: the six NF-e/NFC-e web services of layout 4.00, one
// route each, behind a server certificate of a test CA made at run time, requiring a client
// certificate of that CA (TLS 1.2 at least). Each request is refused unless its Content-Type names
// the service's action and its body is an nfeDadosMsg of the service's namespace; each message is
// checked against its schema, its signature verified with the xmlsec1 tool and its key derived
// again from its fields, with the authority's own rejections (225, 297, 502) when they fail. The
// answers come from a per-test script; every request is recorded.
#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace vorzo::teste {

// The test PKI, made once per process with the openssl tool.
struct PkiSefazTeste {
  std::filesystem::path ca;           // the CA that signs the fake's server and the clients
  std::filesystem::path outraCa;      // a CA nobody trusts
  std::filesystem::path clientePfx;   // company certificate (chain included), current algorithms
  std::filesystem::path clienteLegadoPfx;  // the same key in legacy PKCS#12 (RC2/3DES)
  std::filesystem::path clienteOutraCaPfx; // a client certificate of the other CA
  std::string senha;                  // of the three PKCS#12 files
};
const PkiSefazTeste& PkiSefaz();
std::vector<unsigned char> LerBytes(const std::filesystem::path& arquivo);

enum class ServicoSefaz { Autorizacao, RetAutorizacao, ConsultaProtocolo, Evento, Inutilizacao, Status };
const char* NomeServicoSefaz(ServicoSefaz s);  // "NFeAutorizacao4"...

// One scripted answer. cStat 0 is the service's usual answer (see SefazFalsa).
struct RespostaSefaz {
  // Queda: the connection is closed in the middle of the answer (after its headers).
  enum class Forma { Normal, FalhaSoap, Silencio, ErroHttp, ForaDoEsquema, NaoXml, Gzip, Queda };
  Forma forma = Forma::Normal;
  int cStat = 0;        // of the answer (the lot for Autorizacao/RetAutorizacao)
  int cStatProt = 0;    // of protNFe in a processed lot (104); 0 gives 100
  std::string xMotivo;  // empty: a text per status
  std::string digVal;   // of protNFe; empty: the digest of the document received
  std::chrono::milliseconds atraso{0};  // held this long before answering (the outcome still counts)
  std::string trocar, por;  // the first `trocar` of the ret message becomes `por` (a reproducer's field)

  static RespostaSefaz Status(int cStat, std::string xMotivo = {}) {
    RespostaSefaz r;
    r.cStat = cStat;
    r.xMotivo = std::move(xMotivo);
    return r;
  }
  static RespostaSefaz Protocolo(int cStatProt) {
    RespostaSefaz r;
    r.cStat = 104;
    r.cStatProt = cStatProt;
    return r;
  }
  static RespostaSefaz De(Forma f, std::string texto = {}) {
    RespostaSefaz r;
    r.forma = f;
    r.xMotivo = std::move(texto);
    return r;
  }
};

struct PedidoSefaz {
  ServicoSefaz servico{};
  std::string tipoConteudo;
  std::string mensagem;   // the bytes inside nfeDadosMsg
  std::string recusa;     // why the request was refused before any script (empty: accepted)
  std::vector<std::string> errosEsquema;
  bool assinaturaValida = false;  // signed messages only
  bool chaveConfere = false;      // key or Id derived again from the fields
  std::string chave;              // of the NFe, the consultation or the event
  int tpEmis = 0;                 // of the NFe
  std::string indSinc, idLote, nRec;
  std::string nfe;                // the NFe bytes as received
  std::string certificadoCliente; // subject of the TLS client certificate
  RespostaSefaz::Forma resposta = RespostaSefaz::Forma::Normal;  // of the scripted answer it got
};

class SefazFalsa {
 public:
  // Listens on 127.0.0.1 with the server certificate of `PkiSefaz().ca`, or of the other CA.
  explicit SefazFalsa(bool certificadoDeOutraCa = false);
  ~SefazFalsa();
  SefazFalsa(const SefazFalsa&) = delete;
  SefazFalsa& operator=(const SefazFalsa&) = delete;

  int Porta() const { return porta_; }
  std::string Endereco(ServicoSefaz s) const;
  // An addresses file whose every web service of `uf` (both environments) points here, with the
  // QR and consultation addresses of a test host.
  void GravarEnderecos(const std::filesystem::path& arquivo, const std::string& uf = "SP") const;

  // The next answers of a service, in order; once used up, the service answers as usual:
  // Autorizacao 104 with protNFe 100 (synchronous) or 103 with a receipt (asynchronous);
  // RetAutorizacao 104 with the lot's protocol (100); ConsultaProtocolo 100 with the protocol of
  // an authorised key, else 217; Evento 128 with retEvento 135; Inutilizacao 102; Status 107.
  // As the real authority, a lot's document whose key it holds as authorised gets protNFe 204
  // (duplicity, naming the protocol), one whose number it holds under another key 539 (naming that
  // key); neither is authorised again.
  void Roteiro(ServicoSefaz s, std::vector<RespostaSefaz> respostas);
  // A key the authority holds as authorised with that digest (as if sent earlier).
  void Autorizada(const std::string& chave, const std::string& digVal, int cStat = 100);

  // Waits until the authority holds the key as authorised or denied (a late answer's outcome is
  // recorded once its checks are done, which may come after the client's time-out).
  bool EsperarAutorizacao(const std::string& chave, std::chrono::milliseconds limite);

  std::vector<PedidoSefaz> Pedidos() const;
  std::vector<PedidoSefaz> Pedidos(ServicoSefaz s) const;
  // Releases the requests held in silence (the destructor does it too).
  void Liberar();

 private:
  void Atender(ServicoSefaz s, const httplib::Request& req, httplib::Response& res);
  std::string Responder(ServicoSefaz s, const PedidoSefaz& p, const RespostaSefaz& r);

  std::unique_ptr<httplib::SSLServer> srv_;
  int porta_ = 0;
  std::thread thread_;
  mutable std::mutex m_;
  std::condition_variable cv_;
  bool liberado_ = false;
  std::map<ServicoSefaz, std::deque<RespostaSefaz>> roteiro_;
  struct Autorizacao {
    std::string nProt, digVal;
    int cStat = 100;
  };
  std::map<std::string, Autorizacao> autorizadas_;
  struct Lote {
    std::string chave, digVal;
    int cStatProt = 100;
  };
  std::map<std::string, Lote> lotes_;
  std::vector<PedidoSefaz> pedidos_;
  long long sequencia_ = 0;
};

}  // namespace vorzo::teste
