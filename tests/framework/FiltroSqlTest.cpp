/*
 * Tests MontarFiltroSql, which checks a user's filter text against an entity description and a
 * grammar. It either rebuilds the text as a condition and an order clause, or throws Erro. A
 * column may be named by its property, its field, or either one qualified by the table or class
 * name. Each is rewritten as lowercase table.field, with keywords in upper case and single spaces
 * around operators. Grammar flags switch on an opening AND, ILIKE, NOT LIKE, IS NULL, boolean
 * literals, or WHERE plus ORDER BY; anything outside them is refused.
 */
#include "framework/FiltroSql.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/Entidade.hpp"
#include "framework/Erro.hpp"
#include "support/BancoTeste.hpp"

namespace vorzo {
namespace {

// itf_ds_memoria has no field, itf_itens is an object and foto is a blob; all three are refused as
// filter columns. The test comment calls senha secret, and it is refused although mapped.
class TItemFiltro : public TEntidade<TItemFiltro> {
 public:
  std::string itf_ds_nome;
  int32_t itf_cd_item = 0;
  std::string itf_ds_senha;
  std::string itf_ds_memoria;
  std::vector<TItemFiltro> itf_itens;
  static TDescricaoEntidade Descrever() {
    return Descricao<TItemFiltro>("TItemFiltro")
        .TableName("ITENS")
        .KeyField("codigo")
        .Prop("itf_ds_nome", &TItemFiltro::itf_ds_nome, {.FieldName = "NOME"})
        .Prop("itf_cd_item", &TItemFiltro::itf_cd_item, {.FieldName = "codigo"})
        .Prop("itf_ds_senha", &TItemFiltro::itf_ds_senha, {.FieldName = "senha"})
        .Prop("itf_ds_memoria", &TItemFiltro::itf_ds_memoria)
        .Prop("itf_itens", &TItemFiltro::itf_itens, {.FieldName = "itens"})
        .Blob("itf_bl_foto", {.FieldName = "foto"});
  }
};

// The two grammars the callers use: the customers' (extra operators, an opening AND) and the
// products' clause (an opening WHERE and an ORDER BY), each with nothing of the other's.
const TGramaticaFiltro kEstendida{.recusa = "Recusado",
                                  .andInicial = true,
                                  .ilike = true,
                                  .notLike = true,
                                  .isNull = true,
                                  .booleanos = true};
const TGramaticaFiltro kClausula{.recusa = "Recusado", .whereEOrdem = true};
// Plain comparisons, LIKE and AND only.
const TGramaticaFiltro kSimples{.recusa = "Recusado"};

class FiltroSqlTest : public teste::TesteComBanco {
 protected:
  TFiltroSql Montar(std::string_view texto, const TGramaticaFiltro& g) {
    // Every case filters against TItemFiltro on the test database connection.
    return MontarFiltroSql(texto, DescricaoDe<TItemFiltro>(), Banco(), g);
  }
};

TEST_F(FiltroSqlTest, RemontaOQueCadaGramaticaAceita) {
  struct Caso {
    const TGramaticaFiltro* gramatica;
    std::string texto;
    std::string condicao;
    std::string ordem;
  };
  // For example, "TItemFiltro.codigo>=-2.5" becomes "itens.codigo >= -2.5": the class qualifier
  // becomes the lowercase table, and the negative decimal stays one literal. "!=" is rewritten as
  // "<>".
  const std::vector<Caso> casos = {
      {&kSimples, "", "", ""},
      {&kEstendida, "  \t ", "", ""},
      {&kSimples, "itf_ds_nome = 'a'", "itens.nome = 'a'", ""},
      {&kSimples, "ITENS.NOME<>'a' and TItemFiltro.codigo>=-2.5", "itens.nome <> 'a' AND itens.codigo >= -2.5", ""},
      {&kSimples, "codigo != 3", "itens.codigo <> 3", ""},
      {&kSimples, "nome LIKE 'O''B%'", "itens.nome LIKE 'O''B%'", ""},
      {&kEstendida, "and nome not ilike 'x%' AND codigo IS NOT NULL AND nome is null",
       "itens.nome NOT ILIKE 'x%' AND itens.codigo IS NOT NULL AND itens.nome IS NULL", ""},
      {&kEstendida, "codigo = true AND nome NOT LIKE 'b'", "itens.codigo = TRUE AND itens.nome NOT LIKE 'b'", ""},
      {&kClausula, "where codigo < 10 order by nome desc, itf_cd_item", "itens.codigo < 10",
       "itens.nome DESC, itens.codigo"},
      {&kClausula, "ORDER BY codigo ASC", "", "itens.codigo ASC"},
      // A quote inside a literal stays data.
      {&kSimples, "nome = 'a'' OR ''1''=''1'", "itens.nome = 'a'' OR ''1''=''1'", ""},
  };
  for (const Caso& c : casos) {
    const TFiltroSql f = Montar(c.texto, *c.gramatica);
    EXPECT_EQ(f.condicao, c.condicao) << c.texto;
    EXPECT_EQ(f.ordem, c.ordem) << c.texto;
  }
}

TEST_F(FiltroSqlTest, RecusaOQueAGramaticaNaoPermite) {
  struct Caso {
    const TGramaticaFiltro* gramatica;
    std::string texto;
  };
  // Each case fails for one reason only: a disallowed construct, a bad column, or a flag missing
  // from that grammar.
  const std::vector<Caso> casos = {
      // Outside every grammar.
      {&kEstendida, "1 = 1"},
      {&kEstendida, "nome = 'a' OR 1 = 1"},
      {&kEstendida, "nome = 'a'; DELETE FROM itens"},
      {&kEstendida, "nome = ( SELECT 'a' )"},
      {&kEstendida, "lower(nome) = 'a'"},
      {&kEstendida, "nome = codigo"},
      {&kEstendida, "nome = 'a' -- x"},
      {&kEstendida, "nome = 'sem fim"},
      {&kEstendida, "codigo = 1."},
      {&kEstendida, "codigo ! 1"},
      {&kEstendida, "codigo == 1"},
      {&kEstendida, "nome"},
      {&kEstendida, "nome = 'a' AND"},
      {&kEstendida, "AND"},
      {&kEstendida, "nome LIKE 5"},
      {&kClausula, "WHERE"},
      {&kClausula, "WHERE ORDER BY nome"},
      {&kClausula, "nome = 'a' AND ORDER BY nome"},
      {&kClausula, "ORDER nome"},
      {&kClausula, "ORDER BY nome,"},
      {&kClausula, "ORDER BY nome codigo"},
      // Columns: unknown, of another table, unmapped, secret, blob, object, doubly qualified.
      {&kEstendida, "nao_existe = 1"},
      {&kEstendida, "outra.nome = 'a'"},
      {&kEstendida, "itens.nome.x = 'a'"},
      {&kEstendida, "itens. = 'a'"},
      {&kEstendida, "itf_ds_memoria = 'a'"},
      {&kEstendida, "senha = 'a'"},
      {&kEstendida, "itf_ds_senha IS NULL"},
      {&kEstendida, "foto IS NULL"},
      {&kEstendida, "itens IS NULL"},
      {&kClausula, "ORDER BY senha"},
      // What one caller accepts and the other does not.
      {&kClausula, "AND nome = 'a'"},
      {&kSimples, "nome ILIKE 'a'"},
      {&kSimples, "nome NOT LIKE 'a'"},
      {&kSimples, "nome IS NULL"},
      {&kSimples, "codigo = TRUE"},
      {&kSimples, "WHERE nome = 'a'"},
      {&kSimples, "nome = 'a' ORDER BY nome"},
      {&kEstendida, "WHERE nome = 'a'"},
      {&kEstendida, "nome = 'a' ORDER BY nome"},
      {&kEstendida, "nome NOT = 'a'"},
  };
  for (const Caso& c : casos) {
    // The failing text is streamed into the message, so a case that was wrongly accepted is named.
    EXPECT_THROW(Montar(c.texto, *c.gramatica), Erro) << c.texto;
  }
}

TEST_F(FiltroSqlTest, MensagemNomeiaQuemRecusaEOTexto) {
  try {
    // OR is rejected by every grammar; only the recusa text supplied here changes the message.
    Montar("nome = 'a' OR codigo = 1", TGramaticaFiltro{.recusa = "Filtro de itens não aceito"});
    FAIL() << "aceitou OR";
  } catch (const Erro& e) {
    // The message is the grammar's recusa, then the fixed rule in parentheses, then the original
    // filter text unchanged.
    EXPECT_EQ(std::string(e.what()), "Filtro de itens não aceito (só condições ligadas por AND): nome = 'a' OR codigo = 1");
  }
}

}  // namespace
}  // namespace vorzo
