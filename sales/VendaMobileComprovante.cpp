// The acquirer's answer of a payment taken on its smart terminal: the card kind, the brand and the
// card receipt read from it.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/Erro.hpp"
#include "framework/JsonLeitor.hpp"
#include "framework/Numeros.hpp"
#include "framework/Texto.hpp"
#include "sales/VendaMobile.hpp"

namespace vorzo {

namespace {

// The value line's padding is this width minus the formatted value's character count: a value of 9
// characters leaves 27.
constexpr int kLarguraComprovante = 36;

// Parses the stored acquirer answer and raises Erro with the parser's reason when the text is not
// JSON, or when the root is not an object. Every reader below starts here, so a malformed answer
// fails before any member is looked up.
JsonNo LerRetorno(std::string_view texto) {
  std::string motivo;
  std::optional<JsonNo> raiz = JsonLeitor::parse(texto, &motivo);
  if (!raiz) throw Erro("O retorno da operadora não é um JSON válido: " + motivo);
  if (!raiz->isObjeto()) throw Erro("O retorno da operadora não é um objeto JSON.");
  return std::move(*raiz);
}

// Looks up a member and raises Erro naming it when the node is not an object or lacks the member.
// Callers can therefore chain lookups without checking each step.
const JsonNo& Membro(const JsonNo& objeto, std::string_view nome) {
  const JsonNo* valor = objeto.isObjeto() ? objeto.membro(nome) : nullptr;
  if (!valor) throw Erro("Valor '" + std::string(nome) + "' não encontrado no retorno da operadora.");
  return *valor;
}

// A member printed as text: a string's content or a number as written.
std::string Texto(const JsonNo& objeto, std::string_view nome) {
  // Strings, numbers and booleans are accepted. Any other kind (object, list, null) raises Erro
  // naming the member.
  const JsonNo& valor = Membro(objeto, nome);
  if (!valor.isTexto() && !valor.isNumero() && !valor.isBooleano()) {
    throw Erro("Valor '" + std::string(nome) + "' do retorno da operadora não é um texto.");
  }
  return valor.valorTexto();
}

// The first element of "payments".
const JsonNo& Pagamento(const JsonNo& raiz) {
  // Only the first payment is read. A missing "payments", one that is not a list, an empty list,
  // or a first element that is not an object all raise.
  const JsonNo& pagamentos = Membro(raiz, "payments");
  if (!pagamentos.isLista() || pagamentos.itens().empty() || !pagamentos.itens().front().isObjeto()) {
    throw Erro("Valor 'payments' do retorno da operadora não traz o pagamento.");
  }
  return pagamentos.itens().front();
}

// The amount is taken in cents, either as a JSON number or as a dot-decimal string. The receipt
// divides it by 100, so 1250 is printed as 12.5 through the money mask.
double Centavos(const JsonNo& pagamento) {
  const JsonNo& valor = Membro(pagamento, "amount");
  if (valor.isNumero()) return valor.numero();
  if (valor.isTexto()) return TextoPontoParaDouble(valor.texto());
  throw Erro("Valor 'amount' do retorno da operadora não é um número.");
}

}  // namespace

// The product name is trimmed, so " CREDITO " still yields "C", but the comparison is
// case-sensitive.
std::string TVendaMobileTransacao::getmvc_fl_tipo_transacao() const {
  try {
    const JsonNo raiz = LerRetorno(vmc_tx_retorno_operadora);
    const std::string produto = Trim(Texto(Membro(Pagamento(raiz), "paymentFields"), "primaryProductName"));
    if (produto == "CREDITO") return "C";
    if (produto == "VOUCHER") return "V";
    return "D";
  } catch (const std::exception&) {
    return vmc_fl_tipo;
  }
}

std::string TVendaMobileTransacao::getmvc_tx_bandeira_transacao() const {
  return Texto(Pagamento(LerRetorno(vmc_tx_retorno_operadora)), "brand");
}

// Each Texto call raises on a missing member. A partial answer therefore yields no receipt at all
// rather than a receipt with holes.
std::vector<std::string> TVendaMobileTransacao::montaComprovanteCielo(int32_t pVia, bool pReimpressao) const {
  const JsonNo raiz = LerRetorno(vmc_tx_retorno_operadora);
  const JsonNo& pagamento = Pagamento(raiz);
  const JsonNo& campos = Membro(pagamento, "paymentFields");

  std::vector<std::string> linhas;
  linhas.push_back(TagCentralizado(TagExpandido("Cielo")));
  linhas.emplace_back();
  linhas.push_back(TagCentralizado(TagExpandido(std::to_string(pVia) + "º Via")));
  linhas.emplace_back();
  linhas.push_back(TagCentralizado(Texto(pagamento, "brand") + " - " + Texto(campos, "productName")));
  linhas.emplace_back();
  linhas.emplace_back();
  linhas.push_back(TagCentralizado(Texto(pagamento, "mask")));
  // Copy 1 prints the merchant caption; any other copy number prints the customer caption.
  linhas.push_back(TagCentralizado((pVia == 1 ? "VIA - ESTABELECIMENTO / POS=" : "VIA - CLIENTE / POS=") +
                                   Texto(pagamento, "terminal")));
  linhas.push_back("CNPJ=" + Texto(campos, "merchantCode"));
  linhas.push_back(TagNegrito(Texto(campos, "merchantName")));
  linhas.push_back(Texto(campos, "cityState"));
  linhas.push_back(Texto(campos, "externalCallMerchantCode") + " DOC=" + Texto(pagamento, "cieloCode") +
                   " AUT=" + Texto(pagamento, "authCode"));
  linhas.push_back(TagNegrito(Texto(raiz, "updatedAt")));
  linhas.push_back(Texto(campos, "typeName"));
  linhas.emplace_back();
  // The reprint marker is printed only on reprints, just above the value line.
  if (pReimpressao) linhas.push_back(TagCentralizado(TagExpandido("REIMPRESSAO")));
  const std::string valor = FormatarMascara("R$ #,##0.00", Centavos(pagamento) / 100.0);
  const int largura = kLarguraComprovante - static_cast<int>(ContarCaracteres(valor));
  linhas.push_back(TagNegrito("VALOR:" + EspacosEsquerda(valor, largura)));
  return linhas;
}

}  // namespace vorzo
