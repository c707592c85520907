#pragma once
// The refused sale packages: for each, the operation, the package, the exact answer and the
// station change it needs (SQL run before the call and undone after it). Every one of them must
// leave nothing behind: no staged sale, no claim, no sale. Shared by the in-process tests and the
// tests over SOAP, so it depends on no test framework: it takes what it needs of the station and
// gives the cases.
//
// The station is the sale road's test station (tests/support/EstacaoTeste.hpp): POS key 5, code
// "005", open shift 31, employees "0001" and "0002", the consumer "00001" with its cash term
// "001", customer "00002" (CNPJ 11.444.777/0001-61) with notes, prepaid and card terms, products
// 10 GASOLINA (code "00010") and 20 AGUA, and Pdv.ini naming POS 5; with the table
// preset_identificado (no preset needs to exist).
#include <cstdint>
#include <string>
#include <vector>

namespace vorzo::teste {

// What of the station the cases name.
struct EstacaoCasosVenda {
  int32_t abastecimento = 0;  // an unsold, free fueling of GASOLINA with attendant "0001"
  int32_t registro = 0;       // its controller record number
  std::string cpfFuncionario;  // the CPF of employee "0001", as registered
  int64_t centavos = 0;        // the fueling's value, in cents
};

struct CasoGerarVenda {
  std::string nome;
  std::string funcao;
  std::string pacote;
  std::string resposta;
  std::string preparo = {};   // SQL on the station before the call; empty for none
  std::string desfazer = {};  // SQL that puts the station back after the call
  std::string pdvIni = {};    // the PDV key Pdv.ini must hold for the call; empty: the station's own
};

inline std::vector<CasoGerarVenda> CasosGerarVenda(const EstacaoCasosVenda& e) {
  const std::string id = std::to_string(e.abastecimento);
  const std::string reg = std::to_string(e.registro);
  const std::string onde = " WHERE controle = " + id;
  auto falha = [](const std::string& mensagem) { return "{\"RET\":1,\"MEN\":\"" + mensagem + "\"}"; };
  // Cents as a JSON number and as the station's money text.
  auto numero = [](int64_t centavos) {
    const std::string c = std::to_string(centavos % 100);
    return std::to_string(centavos / 100) + "." + (c.size() < 2 ? "0" : "") + c;
  };
  auto reais = [&](int64_t centavos) {
    std::string t = numero(centavos);
    t[t.find('.')] = ',';
    return "R$ " + t;
  };
  // The fueling and two waters at 3.50.
  const int64_t total = e.centavos + 700;
  auto emDinheiro = [&](int64_t centavos) { return "[{\"TIPO\":\"DINHEIRO\",\"VALOR\":" + numero(centavos) + "}]"; };

  // Valid packages of each operation, to be spoilt one member at a time.
  const std::string venda = "{\"ABT_CD_ABASTECIMENTO\":" + id + ",\"TP_VENDA\":\"N\",\"CNPJ\":\"11.444.777/0001-61\"}";
  const std::string cartao = "{\"ABT_CD_ABASTECIMENTO\":" + id +
                             ",\"TP_VENDA\":\"C\",\"CNPJ\":\"11.444.777/0001-61\",\"BANDEIRA\":\"VISA\","
                             "\"AUTORIZACAO\":\"A-77\"}";
  auto completa = [&](const std::string& abastecimentos, const std::string& produtos,
                      const std::string& pagamentos = {}) {
    return "{\"CPF_FUNCIONARIO\":\"" + e.cpfFuncionario + "\",\"IMPRIMIR\":false,\"ABASTECIMENTOS\":" +
           abastecimentos + ",\"PRODUTOS\":" + produtos + ",\"PAGAMENTOS\":" +
           (pagamentos.empty() ? emDinheiro(total) : pagamentos) + "}";
  };
  const std::string umAbastecimento = "[{\"CODIGO\":" + reg + "}]";
  const std::string agua = "[{\"CODIGO\":20,\"QUANTIDADE\":2,\"VALOR_UNITARIO\":3.5}]";
  const std::string porId = "{\"ID_ABASTECIMENTO\":" + reg + ",\"ID_VENDA_XULIZ\":\"XZ-1\"}";
  const std::string semItens = "Venda sem itens: o pacote não traz nenhum abastecimento nem produto.";

  // Station changes, each with its undoing.
  const std::string outroPdv = "UPDATE abastecimentos SET tipo = '2'" + onde;
  const std::string livre = "UPDATE abastecimentos SET tipo = NULL" + onde;
  const std::string semFrentista = "UPDATE abastecimentos SET idfrentista = NULL" + onde;
  const std::string comFrentista = "UPDATE abastecimentos SET idfrentista = '0001'" + onde;
  const std::string caixaFechado = "UPDATE fechacaixa SET fechado = 'S' WHERE cai_cd_caixa = 31";
  const std::string caixaAberto = "UPDATE fechacaixa SET fechado = 'N' WHERE cai_cd_caixa = 31";
  const std::string semGasolina = "UPDATE produtos SET codpro = '99010' WHERE idq = 10";
  const std::string comGasolina = "UPDATE produtos SET codpro = '00010' WHERE idq = 10";
  const std::string semDinheiro = "DELETE FROM clientes_prazo WHERE cliente = '00001'";
  const std::string comDinheiro = "INSERT INTO clientes_prazo (cliente, codpra, padrao) VALUES ('00001', '001', 'S')";
  // The POS issues neither NFC-e nor SAT while both keys are out of the way.
  const std::string semFiscal =
      "UPDATE configpista SET chave_configuracao = chave_configuracao || '_FORA' WHERE codpdv = '005' AND "
      "chave_configuracao IN ('NFCE_USA_NFCE', 'SAT_USA_SAT')";
  const std::string comFiscal =
      "UPDATE configpista SET chave_configuracao = replace(chave_configuracao, '_FORA', '') WHERE codpdv = '005' AND "
      "chave_configuracao IN ('NFCE_USA_NFCE_FORA', 'SAT_USA_SAT_FORA')";
  const std::string pdvRenomeado = "UPDATE pdv SET codpdv = 'X05' WHERE idq = 5";
  const std::string pdvDeVolta = "UPDATE pdv SET codpdv = '005' WHERE idq = 5";
  const std::string pdvLetras = "UPDATE pdv SET codpdv = 'ABC' WHERE idq = 5";

  const std::string v = "GERAR_VENDA", c = "GERAR_VENDA_COMPLETA", i = "GERAR_VENDA_ID_ABASTECIMENTO";
  return {
      // ---- GERAR_VENDA ----
      {"venda sem abastecimento", v, "{\"TP_VENDA\":\"N\"}", falha("Id do abstecimento não informado.")},
      {"venda abastecimento zero", v, "{\"ABT_CD_ABASTECIMENTO\":0,\"TP_VENDA\":\"N\"}",
       falha("Id do abstecimento não informado.")},
      {"venda abastecimento não numérico", v, "{\"ABT_CD_ABASTECIMENTO\":\"12a\",\"TP_VENDA\":\"N\"}",
       falha("Id do abstecimento não informado.")},
      {"venda pacote que não é JSON", v, "ABT_CD_ABASTECIMENTO=" + id, falha("Id do abstecimento não informado.")},
      {"venda abastecimento inexistente", v, "{\"ABT_CD_ABASTECIMENTO\":987654,\"TP_VENDA\":\"N\"}",
       falha("Abastecimento não encontrado.")},
      {"venda CNPJ desconhecido", v,
       "{\"ABT_CD_ABASTECIMENTO\":" + id + ",\"TP_VENDA\":\"N\",\"CNPJ\":\"99.999.999/0001-99\"}",
       falha("CNPJ não encontrado.")},
      {"venda sem tipo", v, "{\"ABT_CD_ABASTECIMENTO\":" + id + ",\"CNPJ\":\"11.444.777/0001-61\"}",
       falha("Tipo Prazo não informado.")},
      {"venda tipo desconhecido", v, "{\"ABT_CD_ABASTECIMENTO\":" + id + ",\"TP_VENDA\":\"D\"}",
       falha("Tipo Prazo não é aceito. Favor informar N,C ou P.")},
      {"venda tipo em minúscula", v, "{\"ABT_CD_ABASTECIMENTO\":" + id + ",\"TP_VENDA\":\"n\"}",
       falha("Tipo Prazo não é aceito. Favor informar N,C ou P.")},
      // The consumer has only its cash term.
      {"venda consumidor sem notas", v, "{\"ABT_CD_ABASTECIMENTO\":" + id + ",\"TP_VENDA\":\"N\"}",
       falha("Não existe prazo do tipo notas para esse cliente.")},
      {"venda consumidor sem pré-pago", v, "{\"ABT_CD_ABASTECIMENTO\":" + id + ",\"TP_VENDA\":\"P\"}",
       falha("Não existe prazo do tipo pre pago para esse cliente.")},
      {"venda consumidor sem cartão", v, "{\"ABT_CD_ABASTECIMENTO\":" + id + ",\"TP_VENDA\":\"C\"}",
       falha("Não existe prazo do tipo CARTAO para esse cliente.")},
      {"venda abastecimento sem frentista", v, venda, falha("Funcionario não encontrado."), semFrentista,
       comFrentista},
      {"venda preset desconhecido", v, venda, falha("Funcionario não encontrado."),
       semFrentista + "; UPDATE abastecimentos SET abt_ds_cartao_2 = '0000000000000099'" + onde,
       comFrentista + "; UPDATE abastecimentos SET abt_ds_cartao_2 = NULL" + onde},
      {"venda cartão sem bandeira", v,
       "{\"ABT_CD_ABASTECIMENTO\":" + id + ",\"TP_VENDA\":\"C\",\"CNPJ\":\"11.444.777/0001-61\",\"AUTORIZACAO\":\"A-77\"}",
       falha("Bandeira não informada para venda do tipo Cartão")},
      {"venda cartão sem autorização", v,
       "{\"ABT_CD_ABASTECIMENTO\":" + id + ",\"TP_VENDA\":\"C\",\"CNPJ\":\"11.444.777/0001-61\",\"BANDEIRA\":\"VISA\"}",
       falha("Autorizacao não informada para venda do tipo Cartão")},
      // A total the fiscal document cannot hold.
      {"venda total acima do máximo", v,
       "{\"ABT_CD_ABASTECIMENTO\":" + id + ",\"TP_VENDA\":\"C\",\"CNPJ\":\"11.444.777/0001-61\",\"BANDEIRA\":\"VISA\","
       "\"AUTORIZACAO\":\"A-77\",\"vmo_vl_venda\":9e14}",
       falha("Total da venda acima do máximo do documento fiscal.")},
      // An agreed price the sale would store as nothing, alone or as a discount; one beyond the
      // document once kept with the item's three decimals.
      {"venda preço abaixo de meio centavo", v,
       "{\"ABT_CD_ABASTECIMENTO\":" + id + ",\"TP_VENDA\":\"N\",\"CNPJ\":\"11.444.777/0001-61\",\"PRECO\":0.0001}",
       falha("Preço combinado zerado (PRECO).")},
      {"venda preço abaixo de meio centavo destacado", v,
       "{\"ABT_CD_ABASTECIMENTO\":" + id +
           ",\"TP_VENDA\":\"N\",\"CNPJ\":\"11.444.777/0001-61\",\"PRECO\":\"0,0044\",\"DESTACA_DESCONTO\":\"S\"}",
       falha("Preço combinado zerado (PRECO).")},
      {"venda preço acima do máximo depois de arredondado", v,
       "{\"ABT_CD_ABASTECIMENTO\":" + id +
           ",\"TP_VENDA\":\"N\",\"CNPJ\":\"11.444.777/0001-61\",\"PRECO\":99999999999.9999}",
       falha("Preço combinado acima do máximo do documento fiscal (PRECO).")},
      // A number no double holds: the package is no JSON, yet the member is named as written.
      {"venda preço fora do alcance", v,
       "{\"ABT_CD_ABASTECIMENTO\":" + id + ",\"TP_VENDA\":\"N\",\"CNPJ\":\"11.444.777/0001-61\",\"PRECO\":1e400}",
       falha("Número fora do alcance no membro PRECO: 1e400.")},
      {"venda abastecimento do pdv 2", v, venda, falha("Esse abastecimento foi utilizado pelo pdv:2"), outroPdv, livre},
      {"venda sem NFC-e nem SAT", v, cartao, falha("Nfce/Sat não configurado"), semFiscal, comFiscal},
      {"venda pdv do Pdv.ini sem cadastro", v, venda, falha("PDV não encontrado: 005"), pdvRenomeado, pdvDeVolta},
      {"venda referência do pdv não numérica", v, venda, falha("Referência do PDV inválida: ABC"), pdvLetras,
       pdvDeVolta, "ABC"},
      {"venda sem caixa aberto", v, venda, falha("Não existe caixa aberto para o pdv: 005"), caixaFechado,
       caixaAberto},
      // A damaged Pdv.ini is not read as far as it goes: the sale is refused, never made for a POS the file
      // may not name.
      {"venda Pdv.ini com NUL", v, venda, falha("Arquivo INI recusado: Pdv.ini (byte NUL na posição 22)"), {}, {},
       std::string("5\0", 2)},
      {"venda produto do abastecimento sem cadastro", v, venda, falha("Produto do abastecimento não encontrado."),
       semGasolina, comGasolina},
      // The operation's own checks come first: the POS's fault is not the package's.
      {"venda sem caixa e sem abastecimento", v, "{\"TP_VENDA\":\"N\"}", falha("Id do abstecimento não informado."),
       caixaFechado, caixaAberto},
      {"venda cartão sem bandeira e sem caixa", v,
       "{\"ABT_CD_ABASTECIMENTO\":" + id +
           ",\"TP_VENDA\":\"C\",\"CNPJ\":\"11.444.777/0001-61\",\"AUTORIZACAO\":\"A-77\"}",
       falha("Bandeira não informada para venda do tipo Cartão"), caixaFechado, caixaAberto},
      {"venda cartão sem autorização e sem caixa", v,
       "{\"ABT_CD_ABASTECIMENTO\":" + id + ",\"TP_VENDA\":\"C\",\"CNPJ\":\"11.444.777/0001-61\",\"BANDEIRA\":\"VISA\"}",
       falha("Autorizacao não informada para venda do tipo Cartão"), caixaFechado, caixaAberto},

      // ---- GERAR_VENDA_COMPLETA ----
      {"completa lista no lugar do objeto", c, "[" + completa(umAbastecimento, agua) + "]",
       falha("Pacote de venda inválido.")},
      {"completa pacote que não é JSON", c, "CPF_FUNCIONARIO=1", falha("Pacote de venda inválido.")},
      {"completa sem CPF", c, "{\"ABASTECIMENTOS\":[],\"PRODUTOS\":[],\"PAGAMENTOS\":[]}",
       falha("Value 'CPF_FUNCIONARIO' not found")},
      {"completa CPF nulo", c, "{\"CPF_FUNCIONARIO\":null,\"ABASTECIMENTOS\":[],\"PRODUTOS\":[],\"PAGAMENTOS\":[]}",
       falha("Value 'CPF_FUNCIONARIO' not found")},
      {"completa CPF desconhecido", c,
       "{\"CPF_FUNCIONARIO\":\"000.000.001-91\",\"ABASTECIMENTOS\":[],\"PRODUTOS\":[],\"PAGAMENTOS\":[]}",
       falha("CPF do Funcionario não encontrado.")},
      {"completa consumidor sem dinheiro", c, completa(umAbastecimento, agua),
       falha("Não existe prazo do tipo dinheiro para esse cliente."), semDinheiro, comDinheiro},
      {"completa sem caixa aberto", c, completa(umAbastecimento, agua), falha("Não existe caixa aberto para o pdv: 005"),
       caixaFechado, caixaAberto},
      // A sale of nothing, paid or not.
      {"completa sem itens nem pagamentos", c, completa("[]", "[]", "[]"), falha(semItens)},
      {"completa sem itens com pagamento", c, completa("[]", "[]", emDinheiro(1000)), falha(semItens)},
      {"completa sem itens com cartão", c,
       completa("[]", "[]", "[{\"TIPO\":\"CARTAO\",\"VALOR\":10,\"BANDEIRA\":\"VISA\"}]"), falha(semItens)},
      {"completa abastecimento sem código", c, completa("[{}]", agua), falha("Id do abstecimento não informado.")},
      {"completa abastecimento código zero", c, completa("[{\"CODIGO\":\"0\"}]", agua),
       falha("Id do abstecimento não informado.")},
      {"completa abastecimento inexistente", c, completa("[{\"CODIGO\":4321}]", agua),
       falha("Abastecimento ID:4321 não encontrado.")},
      // Leading zeros still read as the number, yet the text quoted is the package's: cut, its length noted.
      {"completa abastecimento inexistente de codigo longo", c,
       completa("[{\"CODIGO\":\"" + std::string(296, '0') + "4321\"}]", agua),
       falha("Abastecimento ID:" + std::string(200, '0') + "... (300 bytes) não encontrado.")},
      {"completa abastecimento do pdv 2", c, completa(umAbastecimento, agua),
       falha("Abastecimento ID:" + reg + " não encontrado."), outroPdv, livre},
      // A claimed fueling before a refused product: the claim rolls back with the rest.
      {"completa produto inexistente", c, completa(umAbastecimento, "[{\"CODIGO\":999,\"QUANTIDADE\":1,\"VALOR_UNITARIO\":1}]"),
       falha("Produto ID:999 não encontrado.")},
      // A code of any length is quoted cut, its length noted: it goes to the log and the answer.
      {"completa produto de codigo longo", c,
       completa(umAbastecimento, "[{\"CODIGO\":\"" + std::string(300, '9') + "\",\"QUANTIDADE\":1,\"VALOR_UNITARIO\":1}]"),
       falha("Produto ID:" + std::string(200, '9') + "... (300 bytes) não encontrado.")},
      {"completa produto com quantidade zero", c,
       completa(umAbastecimento, "[{\"CODIGO\":20,\"QUANTIDADE\":0,\"VALOR_UNITARIO\":3.5}]"),
       falha("Quantidade inválida para o produto ID:20.")},
      {"completa produto de codigo longo com quantidade zero", c,
       completa(umAbastecimento,
                "[{\"CODIGO\":\"" + std::string(298, '0') + "20\",\"QUANTIDADE\":0,\"VALOR_UNITARIO\":3.5}]"),
       falha("Quantidade inválida para o produto ID:" + std::string(200, '0') + "... (300 bytes).")},
      {"completa produto de codigo longo sem valor unitário", c,
       completa("[]", "[{\"CODIGO\":\"" + std::string(298, '0') + "20\",\"QUANTIDADE\":1,\"VALOR_UNITARIO\":true}]"),
       falha("Valor unitário inválido para o produto ID:" + std::string(200, '0') + "... (300 bytes).")},
      {"completa produto com quantidade negativa", c,
       completa("[]", "[{\"CODIGO\":20,\"QUANTIDADE\":-2,\"VALOR_UNITARIO\":3.5}]"),
       falha("Quantidade inválida para o produto ID:20.")},
      // Amounts sent as text are read with the decimal comma; one that does not convert refuses the
      // sale, after the fueling was claimed.
      {"completa quantidade em texto com ponto", c,
       completa(umAbastecimento, "[{\"CODIGO\":20,\"QUANTIDADE\":\"2.5\",\"VALOR_UNITARIO\":3.5}]"),
       falha("Quantidade inválida para o produto ID:20.")},
      {"completa quantidade em texto que não converte", c,
       completa("[]", "[{\"CODIGO\":20,\"QUANTIDADE\":\"duas\",\"VALOR_UNITARIO\":\"3,5\"}]"),
       falha("Quantidade inválida para o produto ID:20.")},
      {"completa valor unitário em texto com ponto", c,
       completa(umAbastecimento, "[{\"CODIGO\":20,\"QUANTIDADE\":\"2,5\",\"VALOR_UNITARIO\":\"3.50\"}]"),
       falha("Valor unitário inválido para o produto ID:20.")},
      {"completa valor unitário que não converte", c,
       completa("[]", "[{\"CODIGO\":20,\"QUANTIDADE\":1,\"VALOR_UNITARIO\":true}]"),
       falha("Valor unitário inválido para o produto ID:20.")},
      {"completa pagamento em texto com ponto", c,
       completa(umAbastecimento, agua, "[{\"TIPO\":\"DINHEIRO\",\"VALOR\":\"127.00\"}]"),
       falha("Valor inválido para o pagamento 1.")},
      {"completa segundo pagamento que não converte", c,
       completa(umAbastecimento, agua,
                "[{\"TIPO\":\"DINHEIRO\",\"VALOR\":\"100,00\"},{\"TIPO\":\"CARTAO\",\"VALOR\":\"vinte e sete\"}]"),
       falha("Valor inválido para o pagamento 2.")},
      {"completa valor unitário negativo", c,
       completa(umAbastecimento, "[{\"CODIGO\":20,\"QUANTIDADE\":2,\"VALOR_UNITARIO\":-3.5}]"),
       falha("Valor unitário inválido para o produto ID:20.")},
      {"completa valor unitário negativo em texto", c,
       completa("[]", "[{\"CODIGO\":20,\"QUANTIDADE\":1,\"VALOR_UNITARIO\":\"-0,01\"}]"),
       falha("Valor unitário inválido para o produto ID:20.")},
      // A price the fiscal document cannot carry: none, or none once in cents.
      {"completa valor unitário zero", c, completa(umAbastecimento, "[{\"CODIGO\":20,\"QUANTIDADE\":2,\"VALOR_UNITARIO\":0}]"),
       falha("Valor unitário zerado para o produto ID:20.")},
      {"completa valor unitário abaixo de meio centavo", c,
       completa("[]", "[{\"CODIGO\":20,\"QUANTIDADE\":3,\"VALOR_UNITARIO\":0.004}]"),
       falha("Valor unitário zerado para o produto ID:20.")},
      {"completa valor unitário zero negativo", c,
       completa("[]", "[{\"CODIGO\":20,\"QUANTIDADE\":1,\"VALOR_UNITARIO\":-0.0}]"),
       falha("Valor unitário zerado para o produto ID:20.")},
      {"completa valor unitário negativo que arredonda a zero", c,
       completa("[]", "[{\"CODIGO\":20,\"QUANTIDADE\":1,\"VALOR_UNITARIO\":-0.00001}]"),
       falha("Valor unitário zerado para o produto ID:20.")},
      // Quantities and prices are checked as the item keeps them: three decimals.
      {"completa quantidade que arredonda a zero", c,
       completa("[]", "[{\"CODIGO\":20,\"QUANTIDADE\":0.0004,\"VALOR_UNITARIO\":1000}]"),
       falha("Quantidade inválida para o produto ID:20.")},
      {"completa item que arredonda a zero", c,
       completa("[]", "[{\"CODIGO\":20,\"QUANTIDADE\":0.001,\"VALOR_UNITARIO\":1}]"),
       falha("Valor do item zerado para o produto ID:20.")},
      // Beyond what the document's fields hold.
      {"completa valor unitário acima do máximo", c,
       completa("[]", "[{\"CODIGO\":20,\"QUANTIDADE\":1,\"VALOR_UNITARIO\":100000000000}]"),
       falha("Valor unitário acima do máximo do documento fiscal para o produto ID:20.")},
      {"completa quantidade acima do máximo", c,
       completa("[]", "[{\"CODIGO\":20,\"QUANTIDADE\":100000000000,\"VALOR_UNITARIO\":0.01}]"),
       falha("Quantidade acima do máximo do documento fiscal para o produto ID:20.")},
      {"completa valor unitário acima do máximo depois de arredondado", c,
       completa("[]", "[{\"CODIGO\":20,\"QUANTIDADE\":0.001,\"VALOR_UNITARIO\":99999999999.9999}]",
                emDinheiro(100000000000)),
       falha("Valor unitário acima do máximo do documento fiscal para o produto ID:20.")},
      {"completa quantidade acima do máximo depois de arredondada", c,
       completa("[]", "[{\"CODIGO\":20,\"QUANTIDADE\":\"99999999999,9999\",\"VALOR_UNITARIO\":0.01}]",
                emDinheiro(100000000000)),
       falha("Quantidade acima do máximo do documento fiscal para o produto ID:20.")},
      {"completa item acima do máximo", c,
       completa("[]", "[{\"CODIGO\":20,\"QUANTIDADE\":1000,\"VALOR_UNITARIO\":10000000000}]"),
       falha("Valor do item acima do máximo do documento fiscal para o produto ID:20.")},
      {"completa total acima do máximo", c,
       completa(umAbastecimento, "[{\"CODIGO\":20,\"QUANTIDADE\":1000,\"VALOR_UNITARIO\":9999999999.999}]"),
       falha("Total da venda acima do máximo do documento fiscal.")},
      {"completa pagamento acima do máximo", c, completa(umAbastecimento, agua, "[{\"TIPO\":\"DINHEIRO\",\"VALOR\":9e14}]"),
       falha("Valor acima do máximo do documento fiscal para o pagamento 1.")},
      {"completa pagamentos somando acima do máximo", c,
       completa(umAbastecimento, agua,
                "[{\"TIPO\":\"DINHEIRO\",\"VALOR\":9000000000000},{\"TIPO\":\"CARTAO\",\"VALOR\":1000000000000}]"),
       falha("Os pagamentos somam mais que o máximo do documento fiscal.")},
      // A negative line among others that add up: a negative card receivable, and change the
      // customer never got.
      {"completa pagamento negativo entre outros", c,
       completa(umAbastecimento, agua,
                "[{\"TIPO\":\"DINHEIRO\",\"VALOR\":" + numero(total + 5000) +
                    "},{\"TIPO\":\"CARTAO\",\"VALOR\":-50}]"),
       falha("Valor negativo para o pagamento 2.")},
      // Payments short of the total by a cent, alone or together, or none at all: the document
      // could never be authorised; short by less than a cent is short by a cent as the sale stores
      // the payment.
      {"completa pagamento um centavo abaixo do total", c, completa(umAbastecimento, agua, emDinheiro(total - 1)),
       falha("Os pagamentos somam " + reais(total - 1) + " e não cobrem o total da venda de " + reais(total) + ".")},
      {"completa pagamento menos de um centavo abaixo do total", c,
       completa(umAbastecimento, agua, "[{\"TIPO\":\"DINHEIRO\",\"VALOR\":" + numero(total - 1) + "4}]"),
       falha("Os pagamentos somam " + reais(total - 1) + " e não cobrem o total da venda de " + reais(total) + ".")},
      {"completa dois pagamentos abaixo do total", c,
       completa(umAbastecimento, agua,
                "[{\"TIPO\":\"DINHEIRO\",\"VALOR\":\"5,00\"},{\"TIPO\":\"CARTAO\",\"VALOR\":" +
                    numero(total - 1000) + "}]"),
       falha("Os pagamentos somam " + reais(total - 500) + " e não cobrem o total da venda de " + reais(total) + ".")},
      {"completa sem pagamento", c, completa("[]", agua, "[]"),
       falha("Os pagamentos somam R$ 0,00 e não cobrem o total da venda de R$ 7,00.")},
      {"completa pagamento fora do alcance", c,
       completa(umAbastecimento, agua, "[{\"TIPO\":\"DINHEIRO\",\"VALOR\":1e400}]"),
       falha("Número fora do alcance no membro VALOR: 1e400.")},
      {"completa produto sem quantidade", c, completa(umAbastecimento, "[{\"CODIGO\":20,\"VALOR_UNITARIO\":3.5}]"),
       falha("Value 'QUANTIDADE' not found")},
      {"completa produto sem código", c, completa("[]", "[{\"QUANTIDADE\":1,\"VALOR_UNITARIO\":3.5}]"),
       falha("Value 'CODIGO' not found")},
      {"completa sem abastecimentos", c,
       "{\"CPF_FUNCIONARIO\":\"" + e.cpfFuncionario + "\",\"PRODUTOS\":" + agua + ",\"PAGAMENTOS\":[]}",
       falha("O pacote de venda não traz a lista ABASTECIMENTOS.")},
      {"completa abastecimentos nulo", c,
       "{\"CPF_FUNCIONARIO\":\"" + e.cpfFuncionario + "\",\"ABASTECIMENTOS\":null,\"PRODUTOS\":" + agua +
           ",\"PAGAMENTOS\":[]}",
       falha("O pacote de venda não traz a lista ABASTECIMENTOS.")},
      {"completa sem produtos", c,
       "{\"CPF_FUNCIONARIO\":\"" + e.cpfFuncionario + "\",\"ABASTECIMENTOS\":" + umAbastecimento + ",\"PAGAMENTOS\":[]}",
       falha("O pacote de venda não traz a lista PRODUTOS.")},
      {"completa sem pagamentos", c,
       "{\"CPF_FUNCIONARIO\":\"" + e.cpfFuncionario + "\",\"ABASTECIMENTOS\":" + umAbastecimento +
           ",\"PRODUTOS\":" + agua + "}",
       falha("O pacote de venda não traz a lista PAGAMENTOS.")},
      {"completa produtos num objeto", c, completa(umAbastecimento, "{\"CODIGO\":20}"), falha("Pacote de venda inválido.")},
      {"completa produto do abastecimento sem cadastro", c, completa(umAbastecimento, agua),
       falha("Produto do abastecimento não encontrado."), semGasolina, comGasolina},
      {"completa sem NFC-e nem SAT", c, completa(umAbastecimento, agua), falha("Nfce/Sat não configurado"), semFiscal,
       comFiscal},

      // ---- GERAR_VENDA_ID_ABASTECIMENTO ----
      {"por id sem número", i, "{\"ID_VENDA_XULIZ\":\"XZ-1\"}", falha("Id do abstecimento não informado.")},
      {"por id número inexistente", i, "{\"ID_ABASTECIMENTO\":4321}", falha("Abastecimento não encontrado.")},
      {"por id abastecimento do pdv 2", i, porId, falha("Abastecimento não encontrado."), outroPdv, livre},
      {"por id consumidor sem dinheiro", i, porId, falha("Não existe prazo do tipo dinheiro para esse cliente."),
       semDinheiro, comDinheiro},
      {"por id abastecimento sem frentista", i, porId, falha("Funcionario não encontrado."), semFrentista,
       comFrentista},
      {"por id sem caixa aberto", i, porId, falha("Não existe caixa aberto para o pdv: 005"), caixaFechado,
       caixaAberto},
      {"por id produto do abastecimento sem cadastro", i, porId, falha("Produto do abastecimento não encontrado."),
       semGasolina, comGasolina},
      {"por id número fora do alcance", i,
       "{\"ID_ABASTECIMENTO\":" + reg + ",\"vmo_vl_venda\":-1E+999}",
       falha("Número fora do alcance no membro vmo_vl_venda: -1E+999.")},
      {"por id sem NFC-e nem SAT", i, porId, falha("Nfce/Sat não configurado"), semFiscal, comFiscal},
  };
}

}  // namespace vorzo::teste
