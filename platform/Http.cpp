#include "platform/Http.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <limits>
#include <memory>
#include <mutex>

namespace vorzo::plataforma {

namespace {

void IniciarCurl() {
  static std::once_flag iniciado;
  std::call_once(iniciado, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Transferencia {
  const PedidoHttp& pedido;
  RespostaHttp& resposta;
  std::uint64_t recebidos = 0;
  bool excedeu = false;
  bool interrompida = false;
};

size_t ReceberCorpo(char* dados, size_t tamanho, size_t quantidade, void* contexto) {
  auto* t = static_cast<Transferencia*>(contexto);
  const size_t n = tamanho * quantidade;
  if (t->recebidos + n > t->pedido.tamanhoMaximo) {
    t->excedeu = true;
    return 0;
  }
  t->recebidos += n;
  if (!t->pedido.receber) {
    t->resposta.corpo.append(dados, n);
  } else if (!t->pedido.receber(std::string_view(dados, n))) {
    t->interrompida = true;
    return 0;
  }
  return n;
}

size_t ReceberCabecalho(char* dados, size_t tamanho, size_t quantidade, void* contexto) {
  auto* t = static_cast<Transferencia*>(contexto);
  const size_t n = tamanho * quantidade;
  std::string_view linha(dados, n);
  while (!linha.empty() && (linha.back() == '\r' || linha.back() == '\n')) linha.remove_suffix(1);
  t->pedido.cabecalho(linha);
  return n;
}

std::uint64_t LimiteAnunciado(const PedidoHttp& p) {
  constexpr std::uint64_t kMaximo = static_cast<std::uint64_t>(std::numeric_limits<curl_off_t>::max());
  constexpr std::uint64_t kFolga = 64 * 1024;
  if (!p.codificacoes) return std::min(p.tamanhoMaximo, kMaximo);
  if (p.tamanhoMaximo >= (kMaximo - kFolga) / 2) return kMaximo;
  return 2 * p.tamanhoMaximo + kFolga;
}

}  // namespace

RespostaHttp ExecutarHttp(const PedidoHttp& p) {
  IniciarCurl();
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
  if (!curl) throw ErroHttp(ErroHttp::Tipo::Cliente, "cliente HTTP indisponível", "");
  CURL* c = curl.get();

  curl_easy_setopt(c, CURLOPT_URL, p.url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, p.protocolos.c_str());
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, p.protocolos.c_str());
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  const long prazo = std::max<long>(1, static_cast<long>(p.prazo.count()));
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, prazo);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, std::clamp<long>(static_cast<long>(p.prazoConexao.count()), 1, prazo));
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!p.certificadosCa.empty()) {
    curl_easy_setopt(c, CURLOPT_CAINFO, p.certificadosCa.c_str());
    curl_easy_setopt(c, CURLOPT_CAPATH, nullptr);
  }
  if (p.tls12) curl_easy_setopt(c, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  // The certificate is copied by libcurl; the key is only lent (its owner wipes the one copy).
  curl_blob certificado{const_cast<char*>(p.certificadoCliente.data()), p.certificadoCliente.size(), CURL_BLOB_COPY};
  curl_blob chave{const_cast<char*>(p.chaveCliente.data()), p.chaveCliente.size(), CURL_BLOB_NOCOPY};
  if (!p.certificadoCliente.empty()) {
    curl_easy_setopt(c, CURLOPT_SSLCERT_BLOB, &certificado);
    curl_easy_setopt(c, CURLOPT_SSLCERTTYPE, "PEM");
  }
  if (!p.chaveCliente.empty()) {
    curl_easy_setopt(c, CURLOPT_SSLKEY_BLOB, &chave);
    curl_easy_setopt(c, CURLOPT_SSLKEYTYPE, "PEM");
  }
  if (p.codificacoes) curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, p.codificacoes->c_str());
  if (!p.agente.empty()) curl_easy_setopt(c, CURLOPT_USERAGENT, p.agente.c_str());
  // An announced length beyond the cap ends the transfer before the body. The length announced is
  // of the body as sent, the cap of what the caller receives: with an encoding asked for, the bytes
  // decoded are counted (ReceberCorpo), and the announced length only bounds how much may come at
  // all, well above what any body that fits can take compressed (gzip adds a few bytes per block
  // to what it cannot shrink).
  curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(LimiteAnunciado(p)));

  if (p.metodo == "GET") {
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  } else {
    if (p.metodo != "POST") curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, p.metodo.c_str());
    if (p.corpo || p.metodo == "POST") {
      const std::string_view corpo = p.corpo ? std::string_view(*p.corpo) : std::string_view();
      curl_easy_setopt(c, CURLOPT_POST, 1L);
      curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(corpo.size()));
      curl_easy_setopt(c, CURLOPT_POSTFIELDS, corpo.data());
    }
  }

  curl_slist* lista = nullptr;
  for (const std::string& linha : p.cabecalhos) lista = curl_slist_append(lista, linha.c_str());
  // A body goes at once, without waiting for a "100 Continue" the server may never send.
  lista = curl_slist_append(lista, "Expect:");
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> guardaLista(lista, &curl_slist_free_all);
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, lista);

  RespostaHttp resposta;
  Transferencia t{p, resposta};
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &ReceberCorpo);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
  if (p.cabecalho) {
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &ReceberCabecalho);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
  }
  char erro[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, erro);

  const CURLcode r = curl_easy_perform(c);
  if (r != CURLE_OK) {
    ErroHttp::Tipo tipo = ErroHttp::Tipo::Transporte;
    if (t.excedeu || r == CURLE_FILESIZE_EXCEEDED) {
      tipo = ErroHttp::Tipo::RespostaGrande;
    } else if (t.interrompida) {
      tipo = ErroHttp::Tipo::Interrompida;
    } else if (r == CURLE_OPERATION_TIMEDOUT) {
      tipo = ErroHttp::Tipo::TempoEsgotado;
    }
    throw ErroHttp(tipo, curl_easy_strerror(r), erro);
  }
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &resposta.status);
  return resposta;
}

}  // namespace vorzo::plataforma
