#pragma once
// The promissory note of a sale paid on a customer's credit term: a receipt-width text with the
// sale's items and totals, the customer, the promise to pay (in figures and in words), the due
// dates and a signature line, printed on the POS non-fiscal printer after the sale is committed.
//
// Reading, laying out and printing are separate steps: LerDadosNotaPromissoria reads everything
// the note shows, LinhasNotaPromissoria lays it out without touching the database or a printer,
// ImprimeNotaPromissoria runs both and prints.
#include <cstdint>
#include <string>
#include <vector>

#include "records/Cliente.hpp"
#include "sales/Nota.hpp"
#include "sales/Venda.hpp"
#include "sales/VendaItem.hpp"

namespace vorzo {

class TConexao;
class TConfigPistaPDV;
class TNaoFiscalBusiness;

struct TItemNotaPromissoria {
  TVendaItem item;
  std::string produto;      // the product's name; empty when the product is not registered
  std::string tipoProduto;  // its pro_fl_tipo: "COMBUSTIVEL" items make up the sale's litres
};

// Everything the note shows. Rows that do not exist leave their fields empty.
struct TDadosNotaPromissoria {
  TVenda venda;
  std::vector<TItemNotaPromissoria> itens;  // by line number
  TCliente cliente;
  std::vector<TNota> vencimentos;  // the sale's receivables of that customer, by due date
  int32_t kmAnterior = 0;          // the plate's km at its previous sale
  std::string motorista;           // the driver's name
  std::string operador;            // the sale's employee's name
};

struct TOpcoesNotaPromissoria {
  int colunas = 48;             // the printer's columns (C)
  bool segundaVia = false;      // a reprint: "REIMPRESSÃO" at the top, after the amount and at the end
  bool precoEspecial = false;   // PDV_IMPRI_PRECO_ESPECIAL_PROMISS: special prices at list price, difference apart
  bool fantasia = false;        // IMPRIME_FANTASIA_PROMISSORIA: the first customer line shows the trade name
};

TDadosNotaPromissoria LerDadosNotaPromissoria(TConexao& conexao, const TVenda& pVenda);

// The note's lines. No line carries printer markup: "<" and ">" of the data print as "(" and ")".
// Lines that open with a line break ("\r\n") print a blank line before their text.
std::vector<std::string> LinhasNotaPromissoria(const TDadosNotaPromissoria& dados,
                                               const TOpcoesNotaPromissoria& opcoes);

// Prints the sale's note, one copy under the company header, on the printing service's printer,
// laid out for that printer's columns. False, with nothing read or printed, unless
// IMPRIMI_PROMISSORIA is exactly "SIM" and the sale has a credit-term payment; otherwise the
// result of the printing (false when the printer could not print it). Database failures propagate.
bool ImprimeNotaPromissoria(TConexao& conexao, const TVenda& pVenda, bool pSegundaVia,
                            const TConfigPistaPDV& pConfiguracao, TNaoFiscalBusiness& pImpressao);

}  // namespace vorzo
