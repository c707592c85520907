/*
 * Checks how a sale's promissory note is read from the database, laid out as fixed-width printer
 * lines and printed. The fixture stores one sale with three items, a term payment, receivables,
 * customer, driver and company rows. LerDadosNotaPromissoria gathers these into one data object,
 * and LinhasNotaPromissoria turns that object plus the options into lines, which the tests compare
 * with the expected 48- and 40-column layouts. Most variant cases copy the data or options, change
 * one thing and patch the expected lines. ImprimeNotaPromissoria takes the same path to a file
 * port or a network printer, after checking a config switch and the payment term.
 */
#include "sales/NotaPromissoria.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "forecourt/NaoFiscal.hpp"
#include "framework/DataHora.hpp"
#include "records/Empresa.hpp"
#include "support/EsquemaTeste.hpp"
#include "framework/Texto.hpp"
#include "platform/ImpressoraPos.hpp"
#include "records/Cliente.hpp"
#include "records/ConfigPista.hpp"
#include "records/Funcionario.hpp"
#include "records/Pdv.hpp"
#include "records/Produto.hpp"
#include "sales/Nota.hpp"
#include "sales/Prazo.hpp"
#include "sales/RegistroEntidades.hpp"
#include "sales/Venda.hpp"
#include "sales/VendaItem.hpp"
#include "sales/VendaPrazo.hpp"
#include "support/ImpressoraTcpFalsa.hpp"
#include "support/TesteEntidades.hpp"
#include "support/Suporte.hpp"

namespace vorzo {
namespace {

namespace fs = std::filesystem;
using teste::ImpressoraTcpFalsa;

// Builds a timestamp at minute precision, with seconds and the last part always zero, so dates
// compare exactly.
double Data(int ano, int mes, int dia, int hora = 0, int minuto = 0) {
  return CodificarDataHora(PartesDataHora{ano, mes, dia, hora, minuto, 0, 0});
}
// A date with no time of day, as used for movement and due dates.
TDate Dia(int ano, int mes, int dia) { return TDate{Data(ano, mes, dia)}; }

// Each test gets a database with the sales tables and one fully populated sale in venda_; printing
// tests add printer settings through Configurar.
class NotaPromissoriaTest : public teste::TesteEntidadeComBanco {
 protected:
  void SetUp() override {
    TesteEntidadeComBanco::SetUp();
    // A skipped base setup leaves no database, so nothing below may run.
    if (IsSkipped()) return;
    // The entity descriptions must be registered before DescricaoDe can give the table layouts
    // that CriarTabelas uses.
    RegistrarEntidadesVendas();
    CriarTabelas(Banco(), {&DescricaoDe<TVenda>(), &DescricaoDe<TVendaItem>(), &DescricaoDe<TVendaPrazo>(),
                           &DescricaoDe<TPrazo>(), &DescricaoDe<TNota>(), &DescricaoDe<TCliente>(),
                           &DescricaoDe<TClienteMotorista>(), &DescricaoDe<TFuncionario>(), &DescricaoDe<TProduto>(),
                           &DescricaoDe<TPdv>(), &DescricaoDe<TEmpresa>()});
    // Creates the configpista table that Configurar later rewrites.
    Sql(OverlayDe("configpista"));
    Sql("INSERT INTO empresa (idq, razao_social, endereco, numero, cep, cidade, estado, cnpj, inscricao_estadual) "
        "VALUES (1, 'POSTO ZELVANO LTDA', 'Av. São João', '1500', '89010-000', 'Blumenau', 'SC', "
        "'12.345.678/0001-90', '250.123.456')");
    Sql("INSERT INTO pdv (idq, codpdv) VALUES (1, '001')");
    // Writes the point-of-sale file that names PDV 1, matching the pdv row and codpdv '001' used
    // by the sale and config rows.
    teste::GravarArquivo(raiz_.caminho() / "Conf" / "Pdv.ini", "[CONFIGURA\xC7\xC3O]\r\nPDV=1\r\n");
    // Term '002' has type NOTAS, and only a sale paid with it gets a note; '001' is the cash term
    // that SemChaveOuSemPrazoNadaImprime switches to.
    Sql("INSERT INTO prazos (codpra, nompra, tpprazo) VALUES ('002', 'NOTA 30 DIAS', 'NOTAS'), "
        "('001', 'DINHEIRO', 'DINHEIRO')");
    Sql("INSERT INTO funcionarios (idq, matr, nome) VALUES (7, '0007', 'JOÃO DA SILVA')");
    Sql("INSERT INTO cliente_motorista (idq, nome, codigo_cliente) VALUES (3, 'CARLOS PEREIRA', '00042')");
    // The corporate name is longer than the 39 characters after "CLIENTE.:00042-" at 48 columns,
    // so the note wraps it onto an indented second line.
    Sql("INSERT INTO clientes (cli_cod_a, idq, cli_rsocial_a, cli_nome_a, cgc, inscest, endereco) VALUES "
        "('00042', 42, 'TRANSPORTADORA RODOVIARIA DO VALE DO ITAJAI LTDA', 'TRANSVALE', '12.345.678/0001-90', "
        "'250.123.456', 'RUA DAS PALMEIRAS, 1200')");
    Sql("INSERT INTO produtos (idq, codpro, nompro, tpprod) VALUES "
        "(1, '000001', 'GASOLINA COMUM', 'C'), (2, '000002', 'OLEO LUBRIFICANTE 20W50 SINTETICO 1L', "
        "'P'), (3, '000003', 'AGUA MINERAL 500ML', 'P')");

    // An earlier sale of the plate, for the km run since.
    TVenda anterior;
    // Same plate at 10000 km: the sale below at 10451 km gives 451 km run, and 451 / 40.123 L of
    // fuel is the MED:11,24 of the note.
    anterior.ven_ds_referencia = "V090";
    anterior.ven_ts_venda.dias = Data(2026, 12, 1, 9, 0);
    anterior.ven_ds_placa = "ABC1D23";
    anterior.ven_cd_km = 10000;
    TVendaDao vendas(Banco());
    ASSERT_TRUE(vendas.incluir(anterior));

    venda_.ven_ds_referencia = "V100";
    venda_.ven_ts_venda.dias = Data(2026, 12, 15, 10, 30);
    venda_.ven_dt_movimento = Dia(2026, 12, 15);
    venda_.ven_ds_turno = "2";
    venda_.ven_ds_cupom = "000321";
    venda_.ven_ds_pdv = "001";
    venda_.cli_ds_referencia = "00042";
    venda_.fun_ds_referencia = "0007";
    // 280.34 is the sum of the three items (240.34 + 35 + 5); minus the 10.34 discount the note
    // prints TOTAL 270,00.
    venda_.ven_vl_venda = 280.34;
    venda_.ven_vl_desconto = 10.34;
    venda_.ven_ds_placa = "ABC1D23";
    venda_.ven_cd_km = 10451;
    venda_.vmo_cd_motorista = 3;
    venda_.ven_ds_cartao = "6037000012345678";
    venda_.ven_ds_ordem_abastecimento = "000123";
    // The accents here are printed stripped, as "Cobranca apos conferencia", while the operator's
    // name keeps its own.
    venda_.ven_tx_observacao = "Cobrança após conferência";
    venda_.ven_ds_modelo = "65";
    venda_.ven_fl_pedido_finalizado = "S";
    ASSERT_TRUE(vendas.incluir(venda_));

    // As the sale generator writes them: no gross total.
    Item(1, "000001", 40.123, 5.99, 5.99, 240.34, "N");
    // 40.123 x 5.99 = 240.33677, which the note shows rounded as 240,34.
    Item(2, "000002", 1, 35, 35, 35, "N");
    Item(3, "000003", 2, 2.5, 2.5, 5, "N");
    // Links the sale to the NOTAS term; this row is what lets ImprimeNotaPromissoria print.
    Sql("INSERT INTO formaspagrecebida (id, pedido, nomeforma, valor, codpra) "
        "VALUES (1, 'V100', 'NOTAS', 280.34, '002')");
    // Entered out of order: the note lists them by due date.
    Receber("V100", "00042", Dia(2027, 2, 15), 135.17, 0);
    Receber("V100", "00042", Dia(2027, 1, 15), 135.17, 0);
    // A non-zero vessel code keeps this receivable off the note, which lists only the two 135,17
    // instalments.
    Receber("V100", "00042", Dia(2027, 1, 20), 99, 5);  // a vessel's: not on the note
  }
  // Stores one item of sale V100; the gross total vei_vl_item_bruto is left unset, so the layout
  // falls back to the gross price.
  void Item(int seq, const std::string& produto, double qtd, double unit, double bruto, double valor,
            const std::string& especial) {
    TVendaItem i;
    i.ven_ds_referencia = "V100";
    i.vei_cd_sequencia = seq;
    i.pro_ds_referencia = produto;
    i.vei_vl_quantidade = qtd;
    i.vei_vl_preco_unitario = unit;
    i.vei_vl_preco_bruto = bruto;
    i.vei_vl_item = valor;
    i.vei_fl_preco_especial(especial);
    TVendaItemDao dao(Banco());
    ASSERT_TRUE(dao.incluir(i));
  }
  // Adds a receivable of type VENDA with the fixture's movement date; embarcacao 0 counts as
  // having no vessel.
  void Receber(const std::string& venda, const std::string& cliente, TDate vencimento, double valor,
               int32_t embarcacao) {
    TNota n;
    n.not_ds_venda_referencia = venda;
    n.not_ds_cliente_referencia = cliente;
    n.not_dt_movimento = Dia(2026, 12, 15);
    n.not_dt_Vencimento = vencimento;
    n.not_vl_valor = valor;
    n.not_ds_tipo = "VENDA";
    n.not_cd_cliente_embarcacao = embarcacao;
    TNotaDao dao(Banco());
    ASSERT_TRUE(dao.incluir(n));
  }
  // Deleting first keeps a single row per key, so a later call replaces an earlier value instead
  // of adding a duplicate.
  void Configurar(const std::string& chave, const std::string& valor) {
    Sql("DELETE FROM configpista WHERE chave_configuracao = " + Banco().Literal(chave));
    // The key is always stored for PDV '001' under group NAO_FISCAL, where the non-fiscal printer
    // settings are read.
    Sql("INSERT INTO configpista (codpdv, grupo, chave_configuracao, valor_configuracao) VALUES ('001', "
        "'NAO_FISCAL', " + Banco().Literal(chave) + ", " + Banco().Literal(valor) + ")");
  }
  const fs::path& Raiz() const { return raiz_.caminho(); }
  void Sql(const std::string& sql) { Banco().Executar(sql); }

  // The stored sale, handed to LerDadosNotaPromissoria and ImprimeNotaPromissoria.
  TVenda venda_;
};

// The note of the fixture's sale, as the printer of each width gets it.
const std::vector<std::string> kNota48 = {
    "                 NOTA PROMISSORIA               ",
    "         MOVIMENTO: 15/12/2026   TURNO: 2       ",
    "REFERENTE AO CUPOM FISCAL : 000321              ",
    "------------------------------------------------",
    "[PRODUTO                ] [QTD]  [UNIT] [VALOR] ",
    "------------------------------------------------",
    "GASOLINA COMUM          40,123  5,990   240,34  ",
    "OLEO LUBRIFICANTE 20W50 1,000   35,000  35,00   ",
    "AGUA MINERAL 500ML      2,000   2,500   5,00    ",
    "------------------------------------------------",
    "SUBTOTAL:                            R$ 280,34",
    "DESCONTO:                             R$ 10,34",
    "TOTAL:                               R$ 270,00",
    "------------------------------------------------",
    "CLIENTE.:00042-TRANSPORTADORA RODOVIARIA DO VALE",
    "         DO ITAJAI LTDA                         ",
    "CPF/CNPJ:12.345.678/0001-90   IE:250.123.456    ",
    "Cartao Fidelidade:6037000012345678              ",
    "ENDERECO:RUA DAS PALMEIRAS, 1200                ",
    "RECEBI AS MERCADORIAS CITADAS CONFORME O CUPOM  ",
    "FISCAL MENCIONADO ACIMA E PAGAREI POR ESTA      ",
    "NOTA PROMISSORIA O VALOR DE R$ 280,34           ",
    "(duzentos e oitenta reais e trinta e quatro centavos)                                           ",
    "CONFORME OS SEGUINTES VENCIMENTOS               ",
    "A VENCER EM: 15/01/2027     O VALOR DE 135,17   ",
    "A VENCER EM: 15/02/2027     O VALOR DE 135,17   ",
    "                                                ",
    "                                                ",
    "------------------------------------------------",
    "CLIENTE.:00042-TRANSPORTADORA RODOVIARIA DO VALE",
    "         DO ITAJAI LTDA                         ",
    "PLACA...:ABC1D23                                ",
    "KM:10451,00                   MED:11,24         ",
    "MOTORISTA.:CARLOS PEREIRA                       ",
    "\r\n\r\nORDEM...:000123                                 ",
    "\r\nOPERADOR:JOÃO DA SILVA                          ",
    "\r\nOBS.....:Cobranca apos conferencia              ",
    "",
    "",
    "------------------------------------------------",
};
// Same content as kNota48 but narrower: product names are cut to 15 characters and the padding
// shrinks, yet the customer name, document, declaration and due-date lines keep their 48-column
// text and are not cut.
const std::vector<std::string> kNota40 = {
    "             NOTA PROMISSORIA           ",
    "     MOVIMENTO: 15/12/2026   TURNO: 2   ",
    "REFERENTE AO CUPOM FISCAL : 000321      ",
    "----------------------------------------",
    "[PRODUTO        ] [QTD]  [UNIT] [VALOR] ",
    "----------------------------------------",
    "GASOLINA COMUM  40,123  5,990   240,34  ",
    "OLEO LUBRIFICAN 1,000   35,000  35,00   ",
    "AGUA MINERAL 50 2,000   2,500   5,00    ",
    "----------------------------------------",
    "SUBTOTAL:                    R$ 280,34",
    "DESCONTO:                     R$ 10,34",
    "TOTAL:                       R$ 270,00",
    "----------------------------------------",
    "CLIENTE.:00042-TRANSPORTADORA RODOVIARIA DO VALE",
    "         DO ITAJAI LTDA                 ",
    "CPF/CNPJ:12.345.678/0001-90   IE:250.123.456",
    "Cartao Fidelidade:6037000012345678      ",
    "ENDERECO:RUA DAS PALMEIRAS, 1200        ",
    "RECEBI AS MERCADORIAS CITADAS CONFORME O CUPOM",
    "FISCAL MENCIONADO ACIMA E PAGAREI POR ESTA",
    "NOTA PROMISSORIA O VALOR DE R$ 280,34   ",
    "(duzentos e oitenta reais e trinta e quatro centavos)                           ",
    "CONFORME OS SEGUINTES VENCIMENTOS       ",
    "A VENCER EM: 15/01/2027     O VALOR DE 135,17",
    "A VENCER EM: 15/02/2027     O VALOR DE 135,17",
    "                                        ",
    "                                        ",
    "----------------------------------------",
    "CLIENTE.:00042-TRANSPORTADORA RODOVIARIA DO VALE",
    "         DO ITAJAI LTDA                 ",
    "PLACA...:ABC1D23                        ",
    "KM:10451,00           MED:11,24         ",
    "MOTORISTA.:CARLOS PEREIRA               ",
    "\r\n\r\nORDEM...:000123                         ",
    "\r\nOPERADOR:JOÃO DA SILVA                  ",
    "\r\nOBS.....:Cobranca apos conferencia      ",
    "",
    "",
    "----------------------------------------",
};

// The company header of the fixture's station, laid out by hand.
const std::vector<std::string> kCabecalho48 = {
    "                POSTO ZELVANO LTDA              ",
    "               AV. SÃO JOÃO Nº 1500             ",
    "                 CEP - 89010-000                ",
    "                  Blumenau - SC                 ",
    "CNPJ:12.345.678/0001-90             IE:250123456",
};
// The header shows the address in upper case and the state registration with its dots removed,
// centred in the given width.
const std::vector<std::string> kCabecalho40 = {
    "            POSTO ZELVANO LTDA          ",
    "           AV. SÃO JOÃO Nº 1500         ",
    "             CEP - 89010-000            ",
    "              Blumenau - SC             ",
    "CNPJ:12.345.678/0001-90     IE:250123456",
};

// Only the column count is set; every other option keeps its default, which the variant cases then
// turn on one at a time.
TOpcoesNotaPromissoria Opcoes(int colunas) {
  TOpcoesNotaPromissoria o;
  o.colunas = colunas;
  return o;
}

// Replaces the first line that starts with `inicio` by `novas` (none: removes it).
void Trocar(std::vector<std::string>& linhas, const std::string& inicio, const std::vector<std::string>& novas) {
  for (auto it = linhas.begin(); it != linhas.end(); ++it) {
    // rfind at position 0 is a prefix test.
    if (it->rfind(inicio, 0) == 0) {
      // erase returns the position after the removed line, and inserting there puts the new lines
      // where the old one was; an empty list just removes it.
      it = linhas.erase(it);
      linhas.insert(it, novas.begin(), novas.end());
      // Only the first match is replaced, so a second call with the same prefix reaches the next
      // occurrence.
      return;
    }
  }
  // A missing prefix fails the test, so a patch can never silently do nothing.
  ADD_FAILURE() << "no line starts with " << inicio;
}

std::size_t Largura(const std::string& linha) { return ContarCaracteres(linha); }

// Read from the database and laid out at both widths. The items carry no gross total, so their
// values come from the gross price; the vessel's receivable stays off; the km run counts from
// the plate's previous sale.
TEST_F(NotaPromissoriaTest, NotaEm48E40Colunas) {
  // Reading follows the fixture: the item values come from the gross price, the vessel's 99
  // receivable is left out, and the due dates are sorted to 15/01 before 15/02.
  const TDadosNotaPromissoria dados = LerDadosNotaPromissoria(Banco(), venda_);
  EXPECT_EQ(LinhasNotaPromissoria(dados, Opcoes(48)), kNota48);
  EXPECT_EQ(LinhasNotaPromissoria(dados, Opcoes(40)), kNota40);

  // The item lines and the document line fill the width exactly (at 40 the document line of a
  // CPF customer whose IE fits).
  for (int c : {48, 40}) {
    const auto linhas = LinhasNotaPromissoria(dados, Opcoes(c));
    // Indexes 6 to 8 are the three item lines in both layouts.
    for (std::size_t i = 6; i < 9; ++i) EXPECT_EQ(Largura(linhas[i]), static_cast<std::size_t>(c)) << linhas[i];
  }
  // Index 16 is the CPF/CNPJ line; at 48 columns it fits exactly, but in kNota40 it runs to 44
  // characters, so the 40-column width check uses a CPF and a short IE.
  EXPECT_EQ(Largura(kNota48[16]), 48u);
  TDadosNotaPromissoria cpf = dados;
  cpf.cliente.cli_ds_cnpj = "123.456.789-09";
  cpf.cliente.cli_ds_inscricao_estadual = "ISENTO";
  const auto linhas = LinhasNotaPromissoria(cpf, Opcoes(40));
  // A shorter document pads the IE column out to the full 40 characters.
  EXPECT_EQ(linhas[16], "CPF/CNPJ:123.456.789-09       IE:ISENTO ");
}

TEST_F(NotaPromissoriaTest, Variantes) {
  // Read once; each case works on its own copy, so no change leaks into the next case.
  const TDadosNotaPromissoria lidos = LerDadosNotaPromissoria(Banco(), venda_);
  struct Caso {
    const char* nome;
    std::function<void(TDadosNotaPromissoria&, TOpcoesNotaPromissoria&)> ajustar;
    std::function<void(std::vector<std::string>&)> esperado;
  };
  // The reprint banner, centred in 48 columns.
  const std::string reimpressao = "                   REIMPRESSÃO                  ";
  const std::vector<Caso> casos = {
      {"reimpressão",
       [](auto&, auto& o) { o.segundaVia = true; },
       [&](auto& l) {
         l.insert(l.begin(), reimpressao);
         // Index 24 is counted after the first insert has shifted everything by one, which puts
         // this banner right after the amount in words.
         l.insert(l.begin() + 24, reimpressao);  // after the amount in words
         l.push_back(reimpressao);
       }},
      {"sem desconto",
       [](auto& d, auto&) { d.venda.ven_vl_desconto = 0; },
       [](auto& l) {
         // With no discount the subtotal and discount lines are dropped, and the total becomes the
         // full 280,34.
         Trocar(l, "SUBTOTAL:", {});
         Trocar(l, "DESCONTO:", {});
         Trocar(l, "TOTAL:", {"TOTAL:                               R$ 280,34"});
       }},
      {"preço especial abaixo da tabela",
       [](auto& d, auto& o) {
         o.precoEspecial = true;
         d.itens[1].item.vei_fl_preco_especial("S");
         // The oil line still prints 35,00 from the gross price; the first subtotal is the sale's
         // 280,34 plus the 2,00 gap, and the second subtotal shows 280,34 again.
         d.itens[1].item.vei_vl_item = 33;
       },
       [](auto& l) {
         Trocar(l, "SUBTOTAL:", {"SUBTOTAL:                            R$ 282,34",
                                 "PREÇO ESPECIAL - DESCONTO:             R$ 2,00",
                                 "SUBTOTAL:                            R$ 280,34"});
       }},
      {"preço especial acima da tabela, quantidade fracionada",
       [](auto& d, auto& o) {
         o.precoEspecial = true;
         d.itens[0].item.vei_fl_preco_especial("S");
         d.itens[0].item.vei_vl_preco_unitario = 5.899;
         // With an unsaved price above the table, the line shows the computed 236,69; the first
         // subtotal 236,69 + 35 + 5 = 276,69 is 3,65 below the recorded 280,34, so it prints as a
         // surcharge.
         d.itens[0].item.vei_vl_item = 240.34;  // 5.899 x 40.123 = 236.685577
       },
       [](auto& l) {
         Trocar(l, "GASOLINA", {"GASOLINA COMUM          40,123  5,899   236,69  "});
         // Option on but no flagged item, and a flagged item with the option off, both leave the
         // note unchanged.
         Trocar(l, "SUBTOTAL:", {"SUBTOTAL:                            R$ 276,69",
                                 "PREÇO ESPECIAL - ACRESCIMO:            R$ 3,65",
                                 "SUBTOTAL:                            R$ 280,34"});
       }},
      {"preço especial ligado sem item especial",
       [](auto&, auto& o) { o.precoEspecial = true; },
       [](auto&) {}},
      {"item especial com o preço especial desligado",
       [](auto& d, auto&) {
         d.itens[1].item.vei_fl_preco_especial("S");
         d.itens[1].item.vei_vl_item = 33;
       },
       [](auto&) {}},
      {"total bruto gravado",
       [](auto& d, auto&) { d.itens[2].item.vei_vl_item_bruto = 4.5; },
       [](auto& l) { Trocar(l, "AGUA", {"AGUA MINERAL 500ML      2,000   2,500   4,50    "}); }},
      // 10.125 L x 5.99 is 60.64875; the pump that truncates recorded 60.64, which the sale holds.
      {"abastecimento com o valor gravado pela bomba",
       [](auto& d, auto&) {
         d.itens[0].item.vei_vl_quantidade = 10.125;
         // The fiscal subtotal wins over quantity x price; the smaller fuel amount also moves the
         // average to 451 / 10.125 = 44,54.
         d.itens[0].item.vei_vl_subtotal_fiscal = 60.64;
       },
       [](auto& l) {
         Trocar(l, "GASOLINA", {"GASOLINA COMUM          10,125  5,990   60,64   "});
         Trocar(l, "KM:", {"KM:10451,00                   MED:44,54         "});
       }},
      {"um vencimento",
       [](auto& d, auto&) { d.vencimentos.pop_back(); },
       [](auto& l) {
         Trocar(l, "CONFORME", {});
         // With one instalment the "CONFORME" heading goes away and the only due-date line is
         // padded to the full width.
         Trocar(l, "A VENCER EM: 15/01/2027", {"A VENCER EM: 15/01/2027                         "});
         Trocar(l, "A VENCER EM: 15/02/2027", {});
       }},
      {"sem vencimentos",
       [](auto& d, auto&) { d.vencimentos.clear(); },
       [](auto& l) {
         Trocar(l, "CONFORME", {});
         Trocar(l, "A VENCER EM: 15/01/2027", {});
         Trocar(l, "A VENCER EM: 15/02/2027", {});
       }},
      {"km sem combustível",
       [](auto& d, auto&) { d.itens.erase(d.itens.begin()); },
       [](auto& l) {
         Trocar(l, "GASOLINA", {});
         // Without a fuel item there are no litres to divide by, so MED prints 0,00 while KM
         // stays.
         Trocar(l, "KM:", {"KM:10451,00                   MED:0,00          "});
       }},
      {"km abaixo do anterior",
       [](auto& d, auto&) { d.kmAnterior = 10451; },
       [](auto& l) { Trocar(l, "KM:", {"KM:10451,00                   MED:0,00          "}); }},
      {"nome fantasia",
       [](auto&, auto& o) { o.fantasia = true; },
       [](auto& l) {
         // The fantasy name replaces only the top customer block; the one above the plate keeps
         // the wrapped corporate name, which the single call to Trocar leaves alone.
         Trocar(l, "CLIENTE.:", {"CLIENTE.:00042-TRANSVALE                        "});
         Trocar(l, "         DO ITAJAI", {});
       }},
      {"sem placa, km, motorista, ordem, cartão nem observação",
       [](auto& d, auto&) {
         d.venda.ven_ds_placa = "";
         d.venda.ven_cd_km = 0;
         d.venda.vmo_cd_motorista = 0;
         // A blank order number counts as missing, the same as an empty one.
         d.venda.ven_ds_ordem_abastecimento = " ";
         d.venda.ven_ds_cartao = "";
         d.venda.ven_tx_observacao = "";
       },
       [](auto& l) {
         // Every optional line of the driver block, and the loyalty card line, goes away when its
         // field is empty or zero.
         for (const char* inicio : {"PLACA", "KM:", "MOTORISTA", "\r\n\r\nORDEM", "Cartao", "\r\nOBS"}) {
           Trocar(l, inicio, {});
         }
       }},
      {"cliente e motorista não cadastrados",
       [](auto& d, auto&) {
         d.cliente = TCliente{};
         d.motorista.clear();
       },
       [](auto& l) {
         // An empty customer still prints the code-name separator, padded to 48.
         const std::string cliente = "CLIENTE.:-" + std::string(38, ' ');
         Trocar(l, "CLIENTE.:", {cliente});
         Trocar(l, "         DO ITAJAI", {});
         Trocar(l, "CPF/CNPJ:", {"CPF/CNPJ:                     IE:               "});
         Trocar(l, "ENDERECO:", {"ENDERECO:                                       "});
         // The first call already replaced the top block, so this prefix reaches the second
         // customer line above the plate.
         Trocar(l, "CLIENTE.:00042", {cliente});
         Trocar(l, "         DO ITAJAI", {});
         Trocar(l, "MOTORISTA.:", {"MOTORISTA.:                                     "});
       }},
      {"marcas da impressora nos dados",
       [](auto& d, auto&) {
         d.itens[2].produto = "<e>AGUA</e>";
         d.venda.ven_tx_observacao = "<code128>123</code128>";
       },
       [](auto& l) {
         // Angle brackets in the data come out as parentheses, so the text cannot produce printer
         // tags.
         Trocar(l, "AGUA", {"(e)AGUA(/e)             2,000   2,500   5,00    "});
         // 17 spaces pad the observation line to 48 characters.
         Trocar(l, "\r\nOBS", {"\r\nOBS.....:(code128)123(/code128)" + std::string(17, ' ')});
       }},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    TDadosNotaPromissoria dados = lidos;
    TOpcoesNotaPromissoria opcoes = Opcoes(48);
    c.ajustar(dados, opcoes);
    std::vector<std::string> esperado = kNota48;
    c.esperado(esperado);
    // Every case is checked at 48 columns against kNota48 after its own patches.
    EXPECT_EQ(LinhasNotaPromissoria(dados, opcoes), esperado);
  }
}

// Only the receivables of the sale and customer without a vessel (null or 0), by due date and
// then by key; the staged-sale read takes every receivable of the sale code.
TEST_F(NotaPromissoriaTest, RecebiveisDaVendaECliente) {
  // Each extra row differs from the wanted set in one way: customer, sale, or due-date order.
  Receber("V100", "00043", Dia(2027, 1, 1), 1, 0);   // another customer
  Receber("V101", "00042", Dia(2027, 1, 1), 2, 0);   // another sale
  Receber("V100", "00042", Dia(2027, 1, 15), 3, 0);  // same due date, later key
  // A null vessel code is read the same as 0, so this row is still included.
  Sql("UPDATE financeiro SET not_cd_cliente_embarcacao = NULL WHERE valor = 3");
  TNotaDao dao(Banco());
  std::vector<std::pair<std::string, double>> lidos;
  for (const TNota& n : dao.readPorVendaECliente("V100", "00042")) {
    lidos.emplace_back(FormatarDataBr(n.not_dt_Vencimento.dias), n.not_vl_valor);
  }
  const std::vector<std::pair<std::string, double>> esperado = {
      {"15/01/2027", 135.17}, {"15/01/2027", 3}, {"15/02/2027", 135.17}};
  EXPECT_EQ(lidos, esperado);
  // The customer code is compared as a literal value, so this text matches no rows.
  EXPECT_TRUE(dao.readPorVendaECliente("V100", "'00042' OR 1=1").empty());

  Receber("100", "00042", Dia(2027, 3, 1), 4, 7);
  // The staged-sale read takes the numeric sale code and returns the receivable even though its
  // vessel code is 7.
  TResultado r = dao.readPrazosVendaMobile(100);
  ASSERT_EQ(r.Linhas(), 1);
  // The value column is read back as text, so 4.0 is expected as "4".
  EXPECT_EQ(std::string(r.Texto(0, r.Coluna("valor"))), "4");
}

// The due date is the movement date plus the given number of days: 15/12/2026 + 30 falls on
// 14/01/2027, since December has 31 days, and 0 keeps the same day.
TEST(NotaMemoria, PrazoDeVencimento) {
  TNota n;
  n.not_dt_movimento = Dia(2026, 12, 15);
  n.AtualizarPrazoVencimento(30);
  EXPECT_EQ(FormatarDataBr(n.not_dt_Vencimento.dias), "14/01/2027");
  n.AtualizarPrazoVencimento(0);
  EXPECT_EQ(FormatarDataBr(n.not_dt_Vencimento.dias), "15/12/2026");
}

// ---- Printing ----

TConfigPistaPDV Ligada(const char* imprimir = "SIM") {
  // IMPRIMI_PROMISSORIA must be exactly "SIM" for ImprimeNotaPromissoria to print.
  TConfigPistaPDV c;
  c.IMPRIMI_PROMISSORIA = imprimir;
  return c;
}

// Joins the header and the note, ending each line with "\n", which is the text the tests expect to
// be sent to the device.
std::string Texto(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  std::string t;
  for (const auto& l : a) t += l + "\n";
  for (const auto& l : b) t += l + "\n";
  return t;
}

// On a file port of a 40-column printer: one copy under the company header, laid out for the
// printer's columns.
TEST_F(NotaPromissoriaTest, ImpressaNaPortaArquivo) {
  Configurar("NAO_FISCAL_MODELO", "EPSON");
  // The FILE: path ends up under the TMP folder of the test root, where the assertion below reads
  // it.
  Configurar("NAO_FISCAL_CAMINHO", "FILE:nota.prn");
  Configurar("NAO_FISCAL_COLUNAS_FONTE_NORMAL", "40");
  TNaoFiscalBusiness impressao(Banco());
  // The configured normal-font column count wins, so the note is laid out at 40 instead of the
  // model's 48.
  ASSERT_EQ(impressao.Colunas(), 40);
  EXPECT_TRUE(ImprimeNotaPromissoria(Banco(), venda_, false, Ligada(), impressao));

  // A second device built from the same config gives the exact init sequence and conversion the
  // print should have used.
  const auto gemea = TConfigPistaNaoFiscalDao(Banco()).Read().getDevice();
  EXPECT_EQ(teste::LerArquivoInteiro(Raiz() / "TMP" / "nota.prn"),
            gemea->ComandoInicializar() + gemea->Converter(Texto(kCabecalho40, kNota40)));
}

// On a network printer: the status queries, then the note at the model's 48 columns.
TEST_F(NotaPromissoriaTest, ImpressaNaImpressoraDeRede) {
  // The fake printer is given an answer for each of the three status queries 1, 2 and 4.
  ImpressoraTcpFalsa rede({{1, 0x12}, {2, 0x12}, {4, 0x12}});
  Configurar("NAO_FISCAL_MODELO", "EPSON");
  Configurar("NAO_FISCAL_CAMINHO", rede.Porta());
  TNaoFiscalBusiness impressao(Banco());
  ASSERT_TRUE(ImprimeNotaPromissoria(Banco(), venda_, false, Ligada(), impressao));

  const auto gemea = TConfigPistaNaoFiscalDao(Banco()).Read().getDevice();
  // Each query is the three bytes 0x10, 4, n; they come before any text in the order 1, 2, 4.
  const std::string consultas = {0x10, 4, 1, 0x10, 4, 2, 0x10, 4, 4};
  const std::string esperado =
      consultas + gemea->ComandoInicializar() + gemea->Converter(Texto(kCabecalho48, kNota48));
  // Reads exactly the expected number of bytes, so the check waits for the whole job and still
  // shows a short or different stream.
  EXPECT_EQ(rede.Recebido(esperado.size()), esperado);
}

// A printer that cannot be reached: the note is not reported as printed.
TEST_F(NotaPromissoriaTest, ImpressoraInacessivel) {
  std::string porta;
  {
    ImpressoraTcpFalsa desligada;
    porta = desligada.Porta();
  }
  Configurar("NAO_FISCAL_MODELO", "EPSON");
  Configurar("NAO_FISCAL_CAMINHO", porta);
  TNaoFiscalBusiness impressao(Banco());
  // A failed connection makes ImprimeNotaPromissoria return false instead of reporting the note as
  // printed.
  EXPECT_FALSE(ImprimeNotaPromissoria(Banco(), venda_, false, Ligada(), impressao));
}

// The switch must be exactly "SIM" and the sale must have a credit-term payment; otherwise
// nothing is printed.
TEST_F(NotaPromissoriaTest, SemChaveOuSemPrazoNadaImprime) {
  Configurar("NAO_FISCAL_MODELO", "EPSON");
  Configurar("NAO_FISCAL_CAMINHO", "FILE:nota.prn");
  struct Caso {
    const char* chave;
    const char* prazo;
  };
  // The switch is compared exactly: lower case, a leading space and empty all fail; "SIM" with the
  // cash term '001' fails for lack of a NOTAS payment.
  const std::vector<Caso> casos = {{"NAO", "002"}, {"sim", "002"}, {" SIM", "002"}, {"", "002"}, {"SIM", "001"}};
  for (const Caso& c : casos) {
    SCOPED_TRACE(std::string(c.chave) + "/" + c.prazo);
    // Each case sets the sale's term again, so the last case's '001' does not carry back into the
    // earlier ones.
    Sql(std::string("UPDATE formaspagrecebida SET codpra = '") + c.prazo + "' WHERE pedido = 'V100'");
    TNaoFiscalBusiness impressao(Banco());
    EXPECT_FALSE(ImprimeNotaPromissoria(Banco(), venda_, false, Ligada(c.chave), impressao));
    // Besides the false result, no file may appear, which shows nothing was written to the port.
    EXPECT_FALSE(fs::exists(Raiz() / "TMP" / "nota.prn"));
  }
}

}  // namespace
}  // namespace vorzo
