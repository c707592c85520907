#pragma once
// The Brazilian business vocabulary that several subsystems share: taxpayer documents (CPF of
// persons, CNPJ of companies), ICMS rates by state, payment-form codes, card types and the
// receipt-printer model numbers. Every routine is free of state and safe to call from any thread.
#include <array>
#include <cstddef>
#include <initializer_list>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "framework/Erro.hpp"

namespace vorzo {

// ---- Taxpayer documents ----

// Every ".", "-", "/", ":", "*", ">", "<", "|" and "_" removed.
std::string LimparDocumento(std::string_view texto);
// True when RemoverMascara of the text has 11 (CPF) or 14 (CNPJ) characters.
bool TamanhoCpf(std::string_view texto);
bool TamanhoCnpj(std::string_view texto);
// The mask removed and the text trimmed, then masked again: up to 11 characters as a CPF
// (999.999.999-99), otherwise as a CNPJ (99.999.999/9999-99). Missing characters leave their
// places empty ("123" gives "123..-"); characters beyond the 14th are dropped.
std::string FormatarDocumento(std::string_view texto);
// The same two masks over a text taken as it is (not cleaned): more than 11 characters the CNPJ
// mask, else the CPF mask.
std::string FormatarCpfCnpj(std::string_view digitos);
// Check digits of a CPF or CNPJ, masked or not. An empty or all-zero document, a CPF of one
// repeated digit, a document with anything but digits where digits belong, or one longer than
// 14 characters is invalid. Never throws.
bool ValidarCpfCnpj(std::string_view texto);

// ---- ICMS ----

// The internal rate of a state (two upper-case letters, compared exactly), in percent; -1 for an
// unknown code.
int AliquotaIcmsInterna(std::string_view uf);
// 7 from a state of the South and Southeast (RS, SC, PR, SP, MG, RJ) to one outside that list,
// 12 in every other case.
int AliquotaIcmsInterestadual(std::string_view ufOrigem, std::string_view ufDestino);

// ---- Payment forms ----

// The payment forms; a form's code is its ordinal.
enum TtpFormaPagamento : int {
  fpgNaoDefinida,
  fpgDinheiro,
  fpgCheque,
  fpgCartao,
  fpgVale,
  fpgNotas,
  fpgPre,
  fpgCarta,
  fpgTEF,
  fpgDiversos,
  fpgChequePre,
  fpgTroco,
  fpgTrocoVale,
  fpgTrocoCheque,
  fpgTransferencia,
  fpgTrocoPrePago,
  fpgCarteiraDigital,
  fpgServico,
  fpgPontos,
  fpgCashBack,
  fpgTrocoTransferencia,
  fpgEmprestimo,
  fpgCupomDesconto,
  fpgFidelidade,
  fpgTrocoSuperTroco,
  fpgTransferenciaQrCode,
};
inline constexpr int QuantidadeFormasPagamento = 26;

// The code of a payment name: the name upper-cased (a-z only; "cartão" stays "CARTãO") and
// compared exactly; 0 for a name without code.
int CodigoFormaPagamento(std::string_view nome);
// The name of a code; empty for a code that has none (0, 10, 16, 18, 23, 25, out of range).
std::string NomeFormaPagamento(int codigo);

// ---- Card types ----

enum class TTipoCartao : int {
  TODOS = 0,
  CREDITO = 1,
  DEBITO = 2,
  VALE = 3,
  CARTEIRA_DIGITAL = 4,
  PIX = 5,
};

// The one-letter code of each card type, by ordinal; payment terms and special prices store them.
inline constexpr std::array<std::string_view, 6> LetrasTipoCartao = {"T", "C", "D", "V", "L", "P"};

// The card type of a stored letter (case ignored): a blank text is TODOS; anything but one of the
// six letters gives -1, which callers take as "no card-type filter".
int TipoCartaoPorTexto(std::string_view texto);

// ---- Payment-term kinds ----

// A term's kind (prazos.tpprazo) is stored as its word ("NOTAS") or as its one letter ("N"), as the
// programs that registered it wrote it. The word of a stored kind: a letter of the table gives its
// word, anything else stays as it is.
std::string TipoPrazoPorLetra(std::string valor);
// A condition that a stored kind column is one of `tipos`, each taken by its word and by its letter
// ("trim(pz.tpprazo) IN ('NOTAS', 'N')"); a kind without a letter is taken as given.
std::string CondicaoTipoPrazo(std::string_view coluna, std::initializer_list<std::string_view> tipos);

// ---- Enumerations as text and SQL ----

// What TConvertEnum needs to know about an enumeration: its member names, by ordinal from 0.
template <typename E>
struct TNomesEnum;

template <>
struct TNomesEnum<TTipoCartao> {
  static constexpr std::array<std::string_view, 6> Nomes = {"TODOS", "CREDITO", "DEBITO", "VALE",
                                                            "CARTEIRA_DIGITAL", "PIX"};
};

namespace detalhe_enum {
std::string Aspas(std::string_view texto);  // SQL single quotes, inner quotes doubled
std::string Rotulo(const std::vector<std::string>& rotulos, std::size_t ordinal);
[[noreturn]] void FalhaEnum();
[[noreturn]] void FalhaStrConvert(std::string_view texto);
[[noreturn]] void FalhaConvertStr();
}  // namespace detalhe_enum

// Member names and SQL fragments of an enumeration. A label array may be empty: a member whose
// ordinal has no element there is labelled by its ordinal in decimal.
template <typename E>
class TConvertEnum {
  static_assert(std::is_enum_v<E>, "TConvertEnum is over an enumeration");
  static constexpr auto& Nomes = TNomesEnum<E>::Nomes;

 public:
  // Appends each member's name.
  static void PopulateList(std::vector<std::string>& lista) {
    try {
      for (auto nome : Nomes) lista.emplace_back(nome);
    } catch (...) {
      detalhe_enum::FalhaEnum();
    }
  }

  // The WHEN lines of a CASE that turns a stored label into the member's name:
  // " when 'T' then 'TODOS'" per member, separated by CR LF.
  static std::string CaseWhen(const std::vector<std::string>& rotulos) {
    try {
      std::string sql;
      for (std::size_t i = 0; i < Nomes.size(); ++i) {
        if (i > 0) sql += "\r\n";
        sql += " when " + detalhe_enum::Aspas(detalhe_enum::Rotulo(rotulos, i)) + " then " +
               detalhe_enum::Aspas(Nomes[i]);
      }
      return sql;
    } catch (...) {
      detalhe_enum::FalhaEnum();
    }
  }

  // An inline table of the members: one SELECT per member (label, ordinal, name) joined by
  // UNION ALL. The column names are chosen by the calling code, never by outside input.
  static std::string SqlTabela(std::string_view colunaTexto, std::string_view colunaCodigo,
                               std::string_view colunaDescricao, const std::vector<std::string>& rotulos) {
    try {
      std::string sql;
      for (std::size_t i = 0; i < Nomes.size(); ++i) {
        if (i > 0) sql += " UNION ALL ";
        sql += " SELECT " + detalhe_enum::Aspas(detalhe_enum::Rotulo(rotulos, i)) + " as " +
               std::string(colunaTexto) + " , " + std::to_string(i) + " as " + std::string(colunaCodigo) +
               " , " + detalhe_enum::Aspas(Nomes[i]) + " as " + std::string(colunaDescricao);
      }
      return sql;
    } catch (...) {
      detalhe_enum::FalhaEnum();
    }
  }

  // The member of that name (exact); ErroConversao for any other text.
  static E StrConvert(std::string_view texto) {
    for (std::size_t i = 0; i < Nomes.size(); ++i)
      if (Nomes[i] == texto) return static_cast<E>(i);
    detalhe_enum::FalhaStrConvert(texto);
  }

  // The member's name; ErroConversao for a value outside the enumeration.
  static std::string ConvertStr(E membro) {
    const auto ordinal = static_cast<long long>(membro);
    if (ordinal < 0 || ordinal >= static_cast<long long>(Nomes.size())) detalhe_enum::FalhaConvertStr();
    return std::string(Nomes[static_cast<std::size_t>(ordinal)]);
  }

  // "ordinal<columnSeparator>name" for each member not hidden, joined by the line separator.
  static std::string ConvertMenuStr(const std::set<E>& ocultos, std::string_view separadorColuna,
                                    std::string_view separadorLinha) {
    try {
      std::string menu;
      bool primeiro = true;
      for (std::size_t i = 0; i < Nomes.size(); ++i) {
        if (ocultos.count(static_cast<E>(i))) continue;
        if (!primeiro) menu += separadorLinha;
        primeiro = false;
        menu += std::to_string(i) + std::string(separadorColuna) + std::string(Nomes[i]);
      }
      return menu;
    } catch (...) {
      detalhe_enum::FalhaEnum();
    }
  }
};

// ---- Receipt printers ----

// The number of a receipt-printer model (the ordinal of the printer device's model list: 0 plain
// text, 1 ESC/POS Epson, 2 Bematech, 3 Daruma, 4 Vox, 5 Diebold, 6 Epson P2, 7 custom, 8 Star,
// 9 ZJiang, 10 GPrinter, 11 Datecs, 12 Sunmi, 13 external) from a brand text (case ignored):
// "EPSON" 1, "BEMAFI32" 2, "DARUMA32" 3, "DIEBOLD" 5, "ELGIN32" 6, "CUSTOMPOS" 7, "ZJIANG" 9;
// any other text 2.
int ModeloPosPrinter(std::string_view marca);

}  // namespace vorzo
