/*
 * Table-driven checks of the document and tax helpers: CPF and CNPJ validation, masking and
 * cleaning, internal and interstate ICMS rates by state, and payment-form codes and names. They
 * also cover card-type letters, TConvertEnum's SQL and name conversions for TTipoCartao, and
 * printer model codes. Each case holds an input and its expected result, and the failure message
 * prints the input. DocumentosBancoTest runs the generated SQL fragments on the test database to
 * show they execute and map as the text checks expect.
 */
#include "records/Documentos.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "support/BancoTeste.hpp"

namespace vorzo {
namespace {

// ---- CPF and CNPJ ----

struct CasoValidacao {
  const char* documento;
  bool valido;
  // Printed on failure to name the rule the case covers.
  const char* porque;
};

// Masked and unmasked forms both count. Only 11 or 14 digits pass, with both check digits right
// and not all digits equal. Longer input is refused even when its first 14 digits form a valid
// CNPJ, so validation never truncates.
TEST(DocumentosTest, ValidarCpfCnpj) {
  const std::vector<CasoValidacao> casos = {
      {"529.982.247-25", true, "CPF masked"},
      {"52998224725", true, "CPF without mask is masked first"},
      {" 529 982 247 25 ", true, "blanks are part of the mask"},
      {"529.982.247-24", false, "CPF second check digit wrong"},
      {"529.982.247-15", false, "CPF first check digit wrong"},
      {"111.444.777-35", true, "another valid CPF"},
      {"000.000.001-91", true, "leading zeros"},
      {"000.000.000-00", false, "all zeros masked"},
      {"00000000000", false, "all zeros"},
      {"", false, "empty"},
      {"0000000000001", false, "fewer than 3 digits besides zeros"},
      {"111.111.111-11", false, "eleven equal digits pass the check digits but are refused"},
      {"99999999999", false, "eleven nines"},
      {"5299822472", false, "10 digits"},
      {"529982247250", false, "12 digits"},
      {"5299822472a", false, "a letter where a digit belongs"},
      {"52998224725x", false, "a letter after the digits"},
      {"abcdefghijk", false, "letters only"},
      {"11.222.333/0001-81", true, "CNPJ masked"},
      {"11222333000181", true, "CNPJ without mask"},
      {"11.222.333/0001-80", false, "CNPJ second check digit wrong"},
      {"11.222.333/0001-91", false, "CNPJ first check digit wrong"},
      {"00.000.000/0001-91", true, "CNPJ mostly zeros"},
      {"00.000.000/0000-00", false, "CNPJ all zeros"},
      {"11111111111111", false, "CNPJ of one repeated digit"},
      {"1122233300018", false, "13 digits"},
      {"112223330001819", false, "15 digits: the first 14 are a valid CNPJ"},
      {"11222333000181000", false, "17 digits: the first 14 are a valid CNPJ"},
      {"11.222.333/0001-8A", false, "a letter among the check digits"},
  };
  for (const auto& c : casos)
    EXPECT_EQ(ValidarCpfCnpj(c.documento), c.valido) << c.documento << " (" << c.porque << ")";
}

struct CasoMascara {
  const char* texto;
  // The expected output of each function for the same text.
  const char* formatarDocumento;
  const char* formatarCpfCnpj;
};

// FormatarDocumento first drops mask signs and blanks, keeping letters as JOSÉ shows;
// FormatarCpfCnpj masks the text as given. Both count characters. Up to 11 they use the CPF groups
// 3,3,3,2, from 12 the CNPJ groups 2,3,3,4,2, and groups past the end come out empty. For example,
// "529.982.247-25" has 14 characters, so it splits into 52, 9.9, 82., 247- and 25.
TEST(DocumentosTest, Mascaras) {
  const std::vector<CasoMascara> casos = {
      {"52998224725", "529.982.247-25", "529.982.247-25"},
      {"11222333000181", "11.222.333/0001-81", "11.222.333/0001-81"},
      // FormatarCpfCnpj takes the text as it is: the masked CPF counts 14 characters.
      {"529.982.247-25", "529.982.247-25", "52.9.9.82./247--25"},
      {"  52998224725 ", "529.982.247-25", "  .529.982/2472-5 "},
      {"123", "123..-", "123..-"},
      {"", "..-", "..-"},
      {"529982247250", "52.998.224/7250-", "52.998.224/7250-"},  // 12 characters: CNPJ mask
      {"112223330001819", "11.222.333/0001-81", "11.222.333/0001-81"},
      {"JOSÉ", "JOS.É.-", "JOS.É.-"},  // characters, not bytes
  };
  for (const auto& c : casos) {
    EXPECT_EQ(FormatarDocumento(c.texto), c.formatarDocumento) << c.texto;
    EXPECT_EQ(FormatarCpfCnpj(c.texto), c.formatarCpfCnpj) << c.texto;
  }
}

TEST(DocumentosTest, TamanhosELimpeza) {
  // Goes by the count of digits, masked or not: 11 for a CPF, 14 for a CNPJ.
  EXPECT_TRUE(TamanhoCpf("529.982.247-25"));
  EXPECT_TRUE(TamanhoCpf("52998224725"));
  EXPECT_FALSE(TamanhoCpf("5299822472"));
  EXPECT_FALSE(TamanhoCpf("11.222.333/0001-81"));
  EXPECT_TRUE(TamanhoCnpj("11.222.333/0001-81"));
  EXPECT_FALSE(TamanhoCnpj("529.982.247-25"));
  // The signs . - / : * > < | and _ are removed; letters and blanks stay.
  EXPECT_EQ(LimparDocumento("1.2-3/4:5*6>7<8|9_0 a"), "1234567890 a");
}

// ---- ICMS ----

TEST(DocumentosTest, AliquotaIcmsInterna) {
  // Only the exact upper-case two-letter code is known; lower case, a trailing blank, an unknown
  // code or empty text give -1.
  const std::vector<std::pair<const char*, int>> casos = {
      {"AC", 17}, {"AL", 17}, {"AP", 17}, {"AM", 17}, {"BA", 17}, {"CE", 17}, {"DF", 17},
      {"ES", 17}, {"GO", 17}, {"MA", 17}, {"MT", 17}, {"MS", 17}, {"MG", 18}, {"PA", 17},
      {"PB", 17}, {"PR", 18}, {"PE", 17}, {"PI", 17}, {"RJ", 17}, {"RN", 17}, {"RS", 19},
      {"RO", 17}, {"RR", 17}, {"SC", 17}, {"SP", 18}, {"SE", 17}, {"TO", 17},
      {"sp", -1}, {"", -1}, {"XX", -1}, {"SP ", -1},
  };
  for (const auto& [uf, aliquota] : casos) EXPECT_EQ(AliquotaIcmsInterna(uf), aliquota) << uf;
}

TEST(DocumentosTest, AliquotaIcmsInterestadual) {
  struct Caso {
    const char* origem;
    const char* destino;
    int aliquota;
  };
  // Codes match in upper case only: sp as origin gives 12, as BA does, and rj as destination gives
  // 7, as BA does. A same-state pair gives 12.
  const std::vector<Caso> casos = {
      {"SP", "BA", 7}, {"RS", "AM", 7}, {"MG", "GO", 7}, {"SP", "RJ", 12}, {"PR", "SC", 12},
      {"BA", "SP", 12}, {"BA", "PE", 12}, {"sp", "BA", 12}, {"SP", "rj", 7}, {"SP", "SP", 12},
  };
  for (const auto& c : casos)
    EXPECT_EQ(AliquotaIcmsInterestadual(c.origem, c.destino), c.aliquota) << c.origem << "->" << c.destino;
}

// ---- Payment forms ----

TEST(DocumentosTest, FormasPagamentoIdaEVolta) {
  const std::vector<std::pair<int, const char*>> tabela = {
      {1, "DINHEIRO"},       {2, "CHEQUE"},         {3, "CARTÃO"},       {4, "VALE"},
      {5, "NOTAS"},          {6, "PRE"},            {7, "CARTA"},        {8, "TEF"},
      {9, "DIVERSOS"},       {11, "TROCO"},         {12, "TROCO_VALE"},  {13, "TROCO_CHEQUE"},
      {14, "TRANSF"},        {15, "TROCO_PREPAGO"}, {17, "SERVICO"},     {19, "CASHBACK"},
      {20, "TROCO_TRANSF"},  {21, "E"},             {22, "CUPOM_DESCONTO"}, {24, "TROCO_SUPER_TROCO"},
  };
  std::set<int> comNome;
  for (const auto& [codigo, nome] : tabela) {
    EXPECT_EQ(NomeFormaPagamento(codigo), nome) << codigo;
    EXPECT_EQ(CodigoFormaPagamento(nome), codigo) << nome;
    comNome.insert(codigo);
  }
  // Every code from -1 up to QuantidadeFormasPagamento that the table leaves out, such as 10 or
  // 16, must have an empty name.
  for (int codigo = -1; codigo <= QuantidadeFormasPagamento; ++codigo)
    if (!comNome.count(codigo)) {
      EXPECT_EQ(NomeFormaPagamento(codigo), "") << codigo;
    }
  // Pins two enumerator ordinals, so reordering the enumeration fails here.
  EXPECT_EQ(static_cast<int>(fpgCartao), 3);
  EXPECT_EQ(static_cast<int>(fpgTransferenciaQrCode), 25);
}

TEST(DocumentosTest, CodigoFormaPagamentoMaiusculas) {
  // Matching ignores ASCII case only, so cartão keeps its lower-case ã and finds nothing. The
  // unaccented CARTAO is unknown too, no trimming is done, and an unknown name gives 0.
  const std::vector<std::pair<const char*, int>> casos = {
      {"dinheiro", 1}, {"Troco_Vale", 12}, {"cartão", 0}, {"CARTÃO", 3}, {"CARTAO", 0},
      {"", 0},         {" DINHEIRO", 0},   {"e", 21},     {"PIX", 0},
  };
  for (const auto& [nome, codigo] : casos) EXPECT_EQ(CodigoFormaPagamento(nome), codigo) << nome;
}

// ---- Card types ----

TEST(DocumentosTest, TipoCartaoPorTexto) {
  // Blanks are trimmed and case is ignored. Empty or blank text gives 0, as T does, while an
  // unknown letter or a longer text gives -1.
  const std::vector<std::pair<const char*, int>> casos = {
      {"", 0},  {"   ", 0}, {"T", 0}, {"C", 1}, {"c", 1}, {" D ", 2}, {"V", 3},
      {"l", 4}, {"P", 5},   {"x", -1}, {"CC", -1}, {"CREDITO", -1},
  };
  for (const auto& [texto, tipo] : casos) EXPECT_EQ(TipoCartaoPorTexto(texto), tipo) << "'" << texto << "'";
}

using TConvertTipoCartao = TConvertEnum<TTipoCartao>;

// Copies the label letters into strings, so index i holds the label of ordinal i.
std::vector<std::string> Letras() { return {LetrasTipoCartao.begin(), LetrasTipoCartao.end()}; }

TEST(DocumentosTest, ConvertEnumSql) {
  // Each label becomes a when/then pair with its enumerator name; pairs are joined by CRLF, with
  // none after the last.
  EXPECT_EQ(TConvertTipoCartao::CaseWhen(Letras()),
            " when 'T' then 'TODOS'\r\n when 'C' then 'CREDITO'\r\n when 'D' then 'DEBITO'\r\n"
            " when 'V' then 'VALE'\r\n when 'L' then 'CARTEIRA_DIGITAL'\r\n when 'P' then 'PIX'");
  // Missing labels are the ordinals; a quote inside a label is doubled.
  EXPECT_EQ(TConvertTipoCartao::CaseWhen({"A'B"}),
            " when 'A''B' then 'TODOS'\r\n when '1' then 'CREDITO'\r\n when '2' then 'DEBITO'\r\n"
            " when '3' then 'VALE'\r\n when '4' then 'CARTEIRA_DIGITAL'\r\n when '5' then 'PIX'");
  // One SELECT per enumerator with label, ordinal and name under the given column names, joined by
  // UNION ALL.
  EXPECT_EQ(TConvertTipoCartao::SqlTabela("TIPO_PRAZO", "TP_ORDEM", "TP_DESCRICAO", Letras()),
            " SELECT 'T' as TIPO_PRAZO , 0 as TP_ORDEM , 'TODOS' as TP_DESCRICAO UNION ALL "
            " SELECT 'C' as TIPO_PRAZO , 1 as TP_ORDEM , 'CREDITO' as TP_DESCRICAO UNION ALL "
            " SELECT 'D' as TIPO_PRAZO , 2 as TP_ORDEM , 'DEBITO' as TP_DESCRICAO UNION ALL "
            " SELECT 'V' as TIPO_PRAZO , 3 as TP_ORDEM , 'VALE' as TP_DESCRICAO UNION ALL "
            " SELECT 'L' as TIPO_PRAZO , 4 as TP_ORDEM , 'CARTEIRA_DIGITAL' as TP_DESCRICAO UNION ALL "
            " SELECT 'P' as TIPO_PRAZO , 5 as TP_ORDEM , 'PIX' as TP_DESCRICAO");
}

TEST(DocumentosTest, ConvertEnumNomes) {
  std::vector<std::string> lista = {"já estava"};
  // Names are appended after whatever the list already held.
  TConvertTipoCartao::PopulateList(lista);
  EXPECT_EQ(lista, (std::vector<std::string>{"já estava", "TODOS", "CREDITO", "DEBITO", "VALE",
                                             "CARTEIRA_DIGITAL", "PIX"}));

  EXPECT_EQ(TConvertTipoCartao::StrConvert("CARTEIRA_DIGITAL"), TTipoCartao::CARTEIRA_DIGITAL);
  EXPECT_EQ(TConvertTipoCartao::ConvertStr(TTipoCartao::PIX), "PIX");
  // The first list names enumerators to leave out. Each remaining one is written as ordinal,
  // separator and name, and entries are joined by the last argument.
  EXPECT_EQ(TConvertTipoCartao::ConvertMenuStr({TTipoCartao::TODOS, TTipoCartao::VALE}, " - ", "|"),
            "1 - CREDITO|2 - DEBITO|4 - CARTEIRA_DIGITAL|5 - PIX");
  EXPECT_EQ(TConvertTipoCartao::ConvertMenuStr({}, ";", "\n"),
            "0;TODOS\n1;CREDITO\n2;DEBITO\n3;VALE\n4;CARTEIRA_DIGITAL\n5;PIX");

  try {
    // Names match exactly, so a lower-case name is unknown.
    TConvertTipoCartao::StrConvert("credito");
    ADD_FAILURE() << "no error for an unknown name";
  } catch (const ErroConversao& e) {
    EXPECT_STREQ(e.what(), "O Parâmetro \"credito\" passado não \r\n corresponde a um Tipo Enumerado");
  }
  try {
    // 6 is one past PIX, the last ordinal.
    TConvertTipoCartao::ConvertStr(static_cast<TTipoCartao>(6));
    ADD_FAILURE() << "no error for an ordinal outside the enumeration";
  } catch (const ErroConversao& e) {
    EXPECT_STREQ(e.what(), "O Parâmetro passado não corresponde a \r\num inteiro Ou a um Tipo Enumerado");
  }
}

// The fragments are embedded in the sale queries: they must run as SQL and map as intended.
class DocumentosBancoTest : public teste::TesteComBanco {};

TEST_F(DocumentosBancoTest, FragmentosSqlExecutam) {
  const std::string tabela = TConvertTipoCartao::SqlTabela("TIPO_PRAZO", "TP_ORDEM", "TP_DESCRICAO", Letras());
  // Ordered by TP_ORDEM so that row i holds ordinal i.
  TResultado r = Banco().Executar("SELECT TIPO_PRAZO, TP_ORDEM, TP_DESCRICAO FROM (" + tabela +
                                  ") t ORDER BY TP_ORDEM");
  ASSERT_EQ(r.Linhas(), 6);
  EXPECT_EQ(r.Texto(1, 0), "C");
  EXPECT_EQ(r.Texto(1, 1), "1");
  EXPECT_EQ(r.Texto(5, 2), "PIX");

  // The CASE has no ELSE, so a letter without a label, Z here, comes out null.
  const std::string caso = "SELECT CASE x " + TConvertTipoCartao::CaseWhen(Letras()) +
                           " END FROM (VALUES ('C'), ('L'), ('Z')) v(x)";
  TResultado c = Banco().Executar(caso);
  ASSERT_EQ(c.Linhas(), 3);
  EXPECT_EQ(c.Texto(0, 0), "CREDITO");
  EXPECT_EQ(c.Texto(1, 0), "CARTEIRA_DIGITAL");
  EXPECT_TRUE(c.Nulo(2, 0));
}

// ---- Receipt printers ----

TEST(DocumentosTest, ModeloPosPrinter) {
  // Names match ignoring case but not blanks. Empty, unknown or blank-padded names fall back to 2,
  // the code the third entry also gets.
  const std::vector<std::pair<const char*, int>> casos = {
      {"EPSON", 1},     {"epson", 1},   {"BEMAFI32", 2}, {"DARUMA32", 3}, {"Diebold", 5},
      {"ELGIN32", 6},   {"elgin32", 6}, {"CUSTOMPOS", 7}, {"ZJIANG", 9},  {"zjiang", 9},
      {"", 2},          {"STAR", 2},    {"EPSON ", 2},   {"ELGIN", 2},
  };
  for (const auto& [marca, modelo] : casos) EXPECT_EQ(ModeloPosPrinter(marca), modelo) << "'" << marca << "'";
}

}  // namespace
}  // namespace vorzo
