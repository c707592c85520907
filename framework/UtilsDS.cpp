#include "framework/UtilsDS.hpp"

#include <algorithm>
#include <charconv>
#include <utility>
#include <vector>

#include "framework/Aplicacao.hpp"
#include "framework/Banco.hpp"
#include "framework/Log.hpp"
#include "framework/Mascara.hpp"
#include "framework/Texto.hpp"

namespace vorzo {

namespace {

const char* const kCampoMensagem = "SERVIDOR_MENSAGEM";

bool EhNulo(const ValorCampo& v) { return std::holds_alternative<std::monostate>(v); }

// The length a string field needs for this value.
int Comprimento(const ValorCampo& v, TFieldType tipo) {
  if (EhNulo(v)) return 0;
  return static_cast<int>(ContarCaracteres(TextoDoValor(v, tipo)));
}

bool EhCampoTexto(TFieldType t) {
  return t == TFieldType::ftString || t == TFieldType::ftWideString;
}

// Every row from the current one on (or only the current one) through `passo`.
template <class F>
void ParaCadaLinha(TDataSetMemoria& origem, bool todasLinhas, F&& passo) {
  if (!origem.Active() || origem.IsEmpty()) return;
  if (!todasLinhas) {
    passo();
    return;
  }
  while (!origem.Eof()) {
    passo();
    origem.Next();
  }
}

UtilsDS::VarDataSet CopiaVaziaDaEstrutura(const TDataSetMemoria& origem) {
  auto novo = std::make_unique<TDataSetMemoria>();
  for (const TDefinicaoCampo& c : origem.Campos()) novo->AdicionarCampo(c);
  if (novo->FieldCount() > 0) novo->CreateDataSet();
  return novo;
}

}  // namespace

void UtilsDS::Criar(VarDataSet& ds) {
  if (!ds) ds = std::make_unique<TDataSetMemoria>();
}

void GarantirClientDataSet(UtilsDS::VarDataSet& ds) { UtilsDS::Criar(ds); }

void UtilsDS::Destruir(VarDataSet& ds) {
  if (!ds) return;
  ds->Cancel();
  if (ds->Active()) ds->Close();
  ds.reset();
}

void UtilsDS::Formata_Campo_Monetario(TDataSetMemoria& ds, std::string_view campo, int casas) {
  const int i = ds.IndiceCampo(campo);
  if (i < 0) return;
  static const char* const formatos[] = {"#,###,##0.00",    "#,###,##0.0",
                                         "#,###,##0.00",    "#,###,##0.000",
                                         "#,###,##0.0000",  "#,###,##0.00000",
                                         "#,###,##0.000000"};
  TDefinicaoCampo& def = ds.DefinicaoCampo(i);
  if (casas <= 0) {
    def.DisplayFormat = formatos[0];
  } else if (casas <= 6) {
    def.DisplayFormat = formatos[casas];
  }
  def.EditFormat = def.DisplayFormat;
}

bool UtilsDS::Possui_Dados(const TDataSetMemoria* ds) {
  if (!ds || !ds->Active() || ds->IsEmpty()) return false;
  return !(ds->FieldCount() == 1 && IgualSemCaixa(ds->Campos()[0].nome, "MENSAGEM"));
}

void UtilsDS::Limpar(VarDataSet& ds, bool estrutura, bool dados) {
  if (!ds) return;
  try {
    ds->Cancel();
    ds->EmptyDataSet();
    if (estrutura) ds->Limpar(true);
    if (dados) ds->Close();
  } catch (...) {
    // Clearing is a best effort: the callers go on to rebuild the table.
  }
}

bool UtilsDS::Campo_Existe(const TDataSetMemoria& ds, std::string_view campo) {
  return ds.CampoExiste(MaiusculasAscii(campo));
}

void UtilsDS::Campo_Insere(VarDataSet& ds, std::string_view nome, const ValorCampo& valor,
                           TFieldType tipo) {
  Campo_Insere(ds, nome, valor, tipo, 10, nullptr);
}

void UtilsDS::Campo_Insere(VarDataSet& ds, std::string_view nome, const ValorCampo& valor,
                           TFieldType tipo, int tamanho, const TDataSetMemoria* aninhado) {
  Criar(ds);
  TDataSetMemoria& atual = *ds;
  atual.Cancel();
  const int linhas = atual.RecordCount();
  const int campos = atual.FieldCount();
  const int posicao = atual.RecNo();

  TDataSetMemoria novo;
  for (int c = 0; c < campos; ++c) {
    TDefinicaoCampo def = atual.Campos()[static_cast<std::size_t>(c)];
    if (EhCampoTexto(def.tipo)) {
      for (int l = 0; l < linhas; ++l) {
        def.tamanho = std::max(def.tamanho, Comprimento(atual.ValorLinha(l, c), def.tipo));
      }
    } else if (def.tipo == TFieldType::ftFMTBcd) {
      def.tipo = TFieldType::ftFloat;
      def.tamanho = 0;
      def.precisao = 0;
    }
    novo.AdicionarCampo(std::move(def));
  }

  TDefinicaoCampo nova;
  nova.nome = std::string(nome);
  nova.tipo = tipo;
  ValorCampo valorNovo;
  if (tipo == TFieldType::ftDataSet) {
    if (aninhado) {
      nova.subcampos = aninhado->Campos();
      valorNovo = std::make_shared<const TDataSetMemoria>(*aninhado);
    }
  } else {
    valorNovo = ConverterParaTipo(valor, tipo);
    nova.tamanho = tamanho;
    if (ClasseDoTipo(tipo) == ClasseCampo::Texto) {
      nova.tamanho = std::max(tamanho, Comprimento(valorNovo, tipo));
    }
  }
  novo.AdicionarCampo(std::move(nova));
  novo.CreateDataSet();

  for (int l = 0; l < linhas; ++l) {
    novo.Append();
    for (int c = 0; c < campos; ++c) {
      const ValorCampo& v = atual.ValorLinha(l, c);
      if (!EhNulo(v)) novo.Fields(c).SetValue(v);
    }
    novo.Fields(campos).SetValue(valorNovo);
    novo.Post();
  }
  if (posicao > 1) novo.SetRecNo(posicao);
  else novo.First();
  atual = std::move(novo);
}

void UtilsDS::Campo_Remover(VarDataSet& ds, std::string_view nome) {
  if (!ds) return;
  ds->Cancel();
  ds->RemoverCampo(nome);
}

TFieldType UtilsDS::Retorna_Tipo_Dados_Campo(std::string_view tipo) {
  static const std::pair<const char*, TFieldType> nomes[] = {
      {"FTSTRING", TFieldType::ftString},     {"FTSMALLINT", TFieldType::ftSmallint},
      {"FTINTEGER", TFieldType::ftInteger},   {"FTWORD", TFieldType::ftWord},
      {"FTBOOLEAN", TFieldType::ftBoolean},   {"FTFLOAT", TFieldType::ftFloat},
      {"FTCURRENCY", TFieldType::ftCurrency}, {"FTBCD", TFieldType::ftBCD},
      {"FTDATE", TFieldType::ftDate},         {"FTTIME", TFieldType::ftTime},
      {"FTDATETIME", TFieldType::ftDateTime}, {"FTBYTES", TFieldType::ftBytes},
      {"FTVARBYTES", TFieldType::ftVarBytes}, {"FTAUTOINC", TFieldType::ftAutoInc},
      {"FTBLOB", TFieldType::ftBlob},         {"FTMEMO", TFieldType::ftMemo},
      {"FTGRAPHIC", TFieldType::ftGraphic},   {"FTVARIANT", TFieldType::ftVariant},
      {"FTARRAY", TFieldType::ftArray},
  };
  const std::string t = MaiusculasAscii(Trim(tipo));
  for (const auto& [n, f] : nomes) {
    if (t == n) return f;
  }
  return TFieldType::ftUnknown;
}

void UtilsDS::Campo_AdicionaLista(std::string_view lista, VarDataSet& ds) {
  // Parse the whole list first, so that a bad entry leaves the table as it was.
  std::vector<TDefinicaoCampo> novos;
  std::size_t ini = 0;
  while (ini <= lista.size()) {
    std::size_t fim = lista.find(';', ini);
    if (fim == std::string_view::npos) fim = lista.size();
    const std::string entrada = Trim(lista.substr(ini, fim - ini));
    ini = fim + 1;
    if (entrada.empty()) continue;
    std::vector<std::string> partes;
    std::size_t p = 0;
    for (;;) {
      const std::size_t v = entrada.find(',', p);
      partes.push_back(Trim(std::string_view(entrada).substr(p, v == std::string::npos ? v : v - p)));
      if (v == std::string::npos) break;
      p = v + 1;
    }
    if (partes.size() < 2 || partes.size() > 3 || partes[0].empty()) {
      throw Erro("Lista de campos inválida: " + entrada);
    }
    TDefinicaoCampo def;
    def.nome = partes[0];
    def.tipo = Retorna_Tipo_Dados_Campo(partes[1]);
    if (def.tipo == TFieldType::ftUnknown) {
      throw Erro("Tipo de campo desconhecido: " + partes[1] + " (" + def.nome + ")");
    }
    if (partes.size() == 3) {
      int tamanho = 0;
      const auto r = std::from_chars(partes[2].data(), partes[2].data() + partes[2].size(), tamanho);
      if (r.ec != std::errc() || r.ptr != partes[2].data() + partes[2].size() || tamanho < 0) {
        throw Erro("Tamanho inválido na lista de campos: " + entrada);
      }
      def.tamanho = tamanho;
    }
    if (def.tipo == TFieldType::ftString && def.tamanho == 0) def.tamanho = 10;
    novos.push_back(std::move(def));
  }
  Criar(ds);
  ds->Cancel();
  for (const auto& d : novos) {
    if (ds->CampoExiste(d.nome)) throw Erro("Campo duplicado: " + d.nome + ".");
  }
  for (auto& d : novos) ds->AdicionarCampo(std::move(d));
  if (!ds->Active() && ds->FieldCount() > 0) ds->CreateDataSet();
}

ValorCampo UtilsDS::Conteudo_Campo(const TDataSetMemoria* ds, std::string_view campo,
                                   const ValorCampo& padrao) {
  if (!ds || !ds->Active()) return padrao;
  const auto f = ds->FindField(campo);
  if (!f || f->IsNull()) return padrao;
  return f->Value();
}

void UtilsDS::TranfereDadosCDS(TDataSetMemoria& origem, VarDataSet& destino, bool todasLinhas,
                               bool inserir, bool clonar) {
  if (clonar || !destino) destino = CopiaVaziaDaEstrutura(origem);
  if (!destino->Active()) {
    if (destino->FieldCount() == 0) return;
    destino->CreateDataSet();
  }
  inserir = inserir || todasLinhas;
  TDataSetMemoria& d = *destino;
  ParaCadaLinha(origem, todasLinhas, [&] {
    if (inserir) d.Append();
    else d.Edit();
    try {
      for (int c = 0; c < origem.FieldCount(); ++c) {
        const TCampoLeitura f = origem.Fields(c);
        if (auto alvo = d.FindField(f.FieldName())) alvo->SetValue(f.Value());
      }
    } catch (...) {
      d.Cancel();
      throw;
    }
    d.Post();
  });
}

void UtilsDS::TranfereDadosParaCDS(TResultado consulta, TDataSetMemoria& ds) {
  ds.Cancel();
  ds.EmptyDataSet();
  if (!ds.Active()) {
    if (ds.FieldCount() == 0) return;
    ds.CreateDataSet();
  }
  std::vector<int> colunas;
  for (const TDefinicaoCampo& c : ds.Campos()) colunas.push_back(consulta.Coluna(c.nome));
  for (int l = 0; l < consulta.Linhas(); ++l) {
    ds.Append();
    std::string campo;
    try {
      for (int c = 0; c < ds.FieldCount(); ++c) {
        const int col = colunas[static_cast<std::size_t>(c)];
        if (col < 0) continue;
        TCampo f = ds.Fields(c);
        campo = f.FieldName();
        if (consulta.Nulo(l, col)) {
          f.Clear();
        } else if (ClasseDoTipo(f.DataType()) == ClasseCampo::Texto) {
          f.SetAsString(Trim(consulta.Texto(l, col)));
        } else {
          f.SetValue(ValorDoResultado(consulta, l, col));
        }
      }
      ds.Post();
    } catch (const std::exception& e) {
      ds.Cancel();
      // The message quotes the value: not for a secret column.
      GravarLogErro("TranfereDadosParaCDS linha " + std::to_string(l + 1) + " campo " + campo + ": " +
                    (NomeSecreto(campo) ? std::string("valor inválido") : std::string(e.what())));
    }
  }
  ds.First();
}

void UtilsDS::TransferirDadosEnteCDS(TDataSetMemoria& origem, VarDataSet& destino,
                                     bool limparClonar, bool todasLinhas, bool editarAtual) {
  if (limparClonar || !destino) destino = CopiaVaziaDaEstrutura(origem);
  if (!destino->Active()) {
    if (destino->FieldCount() == 0) return;
    destino->CreateDataSet();
  }
  TDataSetMemoria& d = *destino;
  ParaCadaLinha(origem, todasLinhas, [&] {
    if (editarAtual) d.Edit();
    else d.Append();
    for (int c = 0; c < origem.FieldCount(); ++c) {
      const TCampoLeitura f = origem.Fields(c);
      auto alvo = d.FindField(f.FieldName());
      if (!alvo) continue;
      try {
        if (ClasseDoTipo(alvo->DataType()) == ClasseCampo::Texto) {
          if (f.IsNull()) alvo->Clear();
          else alvo->SetAsString(f.AsString());
        } else {
          alvo->SetValue(f.Value());
        }
      } catch (const std::exception&) {
        // A value the destination cannot take leaves that field as it was.
      }
    }
    d.Post();
  });
}

void UtilsDS::Clonar_Estrutura(const TDataSetMemoria& origem, VarDataSet& destino) {
  Criar(destino);
  destino->Cancel();
  for (const TDefinicaoCampo& c : origem.Campos()) {
    TDefinicaoCampo d;
    d.nome = c.nome;
    d.tipo = c.tipo;
    d.tamanho = c.tamanho;
    d.precisao = c.precisao;
    d.subcampos = c.subcampos;
    destino->AdicionarCampo(std::move(d));
  }
  destino->CreateDataSet();
}

double UtilsDS::SomaConteudoCampo(const TDataSetMemoria& ds, std::string_view campo) {
  TDataSetMemoria copia = ds;
  copia.Cancel();
  const TCampo f = copia.FieldByName(campo);
  double soma = 0;
  for (copia.First(); !copia.Eof(); copia.Next()) soma += f.AsFloat();
  return soma;
}

void UtilsDS::AlteraConteudoCampo(TDataSetMemoria& ds, std::string_view campo, double valor) {
  TCampo f = ds.FieldByName(campo);
  while (!ds.Eof()) {
    if (f.IsNull() || f.AsFloat() != valor) {
      ds.Edit();
      f.SetAsFloat(valor);
      ds.Post();
    }
    ds.Next();
  }
  ds.First();
}

std::string UtilsDS::MensagemRetorno(VarDataSet& ds, std::string_view mensagem, bool acumular) {
  Criar(ds);
  if (!acumular) Limpar(ds, true, false);
  if (ds->CampoExiste(kCampoMensagem)) {
    if (!ds->Active()) ds->CreateDataSet();
    ds->Edit();
    TCampo f = ds->FieldByName(kCampoMensagem);
    const std::string anterior = f.AsString();
    f.SetAsString(anterior.empty() ? std::string(mensagem) : anterior + "\r" + std::string(mensagem));
    ds->Post();
  } else {
    Campo_Insere(ds, kCampoMensagem, std::string(mensagem), TFieldType::ftString);
    if (ds->IsEmpty()) {
      // A table without rows would carry the new field and lose the message.
      ds->Append();
      ds->FieldByName(kCampoMensagem).SetAsString(mensagem);
      ds->Post();
    }
  }
  return ds->XMLData();
}

bool UtilsDS::RetornoOk(const TDataSetMemoria& ds) {
  const auto f = ds.FindField(kCampoMensagem);
  if (!f) return true;
  const std::string mensagem = f->AsString();
  if (Trim(mensagem).empty()) return true;
  TMensagens::MensagemAviso(mensagem);
  return false;
}

void UtilsDS::JsonToDataset(TDataSetMemoria&, std::string_view) {}

void UtilsDS::getDadosXML(ValorCampo&, std::string_view) {}

}  // namespace vorzo
