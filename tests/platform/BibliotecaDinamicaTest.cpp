// The vendor-library loader and the COM wide text, on a system library copied into a temporary
// folder (no stand-in needed here).
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "platform/BibliotecaDinamica.hpp"
#include "platform/TextoCom.hpp"
#include "support/Suporte.hpp"

namespace vorzo::plataforma {
namespace {

namespace fs = std::filesystem;

const fs::path kLibm = "/usr/lib/x86_64-linux-gnu/libm.so.6";

class BibliotecaDinamicaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(kLibm)) GTEST_SKIP() << "sem " << kLibm;
    fs::permissions(pasta_.caminho(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
    copia_ = pasta_ / "libcopia.so";
    fs::copy_file(kLibm, copia_);
    fs::permissions(copia_, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  }

  teste::PastaTemporaria pasta_;
  fs::path copia_;
};

TEST_F(BibliotecaDinamicaTest, RecusaOQueOutroPoderiaTerPosto) {
  struct Caso {
    const char* nome;
    fs::path caminho;
    fs::perms arquivo;
    fs::perms pasta;
    const char* motivo;  // empty: accepted
  };
  const fs::perms leitura = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read;
  const fs::perms pastaOk = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec;
  const Caso casos[] = {
      {"aceita", copia_, leitura, pastaOk, ""},
      {"arquivo com escrita do grupo", copia_, leitura | fs::perms::group_write, pastaOk, "escrita para o grupo"},
      {"arquivo com escrita dos outros", copia_, leitura | fs::perms::others_write, pastaOk, "escrita para o grupo"},
      {"pasta com escrita do grupo", copia_, leitura, pastaOk | fs::perms::group_write, "pasta"},
      {"caminho relativo", "libcopia.so", leitura, pastaOk, "não absoluto"},
      {"vazio", "", leitura, pastaOk, "não configurado"},
      {"inexistente", pasta_ / "nada.so", leitura, pastaOk, "inexistente"},
      {"pasta", pasta_.caminho(), leitura, pastaOk, "não é um arquivo comum"},
  };
  for (const Caso& c : casos) {
    fs::permissions(copia_, c.arquivo);
    fs::permissions(pasta_.caminho(), c.pasta);
    const std::string motivo = MotivoRecusaBiblioteca(c.caminho);
    if (*c.motivo == '\0')
      EXPECT_EQ(motivo, "") << c.nome;
    else
      EXPECT_NE(motivo.find(c.motivo), std::string::npos) << c.nome << ": " << motivo;
  }
  fs::permissions(pasta_.caminho(), pastaOk);
}

TEST_F(BibliotecaDinamicaTest, UmaLigacaoSimbolicaValeOArquivoQueAlcanca) {
  const fs::path link = pasta_ / "libligada.so";
  fs::create_symlink(copia_, link);
  EXPECT_EQ(MotivoRecusaBiblioteca(link), "");
  fs::permissions(copia_, fs::perms::group_write, fs::perm_options::add);
  EXPECT_NE(MotivoRecusaBiblioteca(link).find("escrita"), std::string::npos);
}

TEST_F(BibliotecaDinamicaTest, SimbolosPeloNomeExatoEFalhasComOMotivo) {
  TBibliotecaDinamica b(copia_);
  auto* cosseno = reinterpret_cast<double (*)(double)>(b.Simbolo("cos"));
  ASSERT_NE(cosseno, nullptr) << b.Erro();
  EXPECT_DOUBLE_EQ(cosseno(0.0), 1.0);
  EXPECT_EQ(b.Simbolo("COS"), nullptr);
  EXPECT_EQ(b.Erro(), copia_.string() + ": símbolo COS não encontrado");

  TBibliotecaDinamica recusada(pasta_ / "libnada.so");
  EXPECT_FALSE(recusada.Abrir());
  EXPECT_EQ(recusada.Simbolo("cos"), nullptr);
  EXPECT_NE(recusada.Erro().find("biblioteca recusada"), std::string::npos) << recusada.Erro();
}

TEST_F(BibliotecaDinamicaTest, UmaFalhaSeTentaDeNovoEUmSucessoFica) {
  fs::permissions(copia_, fs::perms::group_write, fs::perm_options::add);
  TBibliotecaDinamica b(copia_);
  EXPECT_FALSE(b.Abrir());
  fs::permissions(copia_, fs::perms::group_write, fs::perm_options::remove);
  EXPECT_TRUE(b.Abrir()) << b.Erro();
  // Once open it stays open: a later change of the file's mode does not unload it.
  fs::permissions(copia_, fs::perms::group_write, fs::perm_options::add);
  EXPECT_TRUE(b.Abrir());
  EXPECT_NE(b.Simbolo("sin"), nullptr);
}

// Every folder above the file counts, not only its own: whoever may write one of them may put
// another folder or file in the path.
TEST_F(BibliotecaDinamicaTest, UmaPastaInseguraAcimaRecusaABiblioteca) {
  const fs::path alta = pasta_ / "alta";
  const fs::path baixa = alta / "media" / "baixa";
  fs::create_directories(baixa);
  const fs::path lib = baixa / "libfunda.so";
  fs::copy_file(copia_, lib);
  const fs::perms segura = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec;
  for (const fs::path& p : {alta, alta / "media", baixa}) fs::permissions(p, segura);
  struct Caso {
    const char* nome;
    fs::perms alta;
    bool aceita;
  };
  const bool root = ::geteuid() == 0;
  const Caso casos[] = {
      {"segura", segura, true},
      {"escrita dos outros dois niveis acima", fs::perms::all, false},
      {"escrita do grupo dois niveis acima", segura | fs::perms::group_write, false},
      // A sticky folder lets nobody rename or remove what another put there; only root's counts.
      {"pegajosa de root", fs::perms::all | fs::perms::sticky_bit, root},
  };
  for (const Caso& c : casos) {
    fs::permissions(alta, c.alta);
    const std::string motivo = MotivoRecusaBiblioteca(lib);
    if (c.aceita) {
      EXPECT_EQ(motivo, "") << c.nome;
      TBibliotecaDinamica b(lib);
      EXPECT_TRUE(b.Abrir()) << c.nome << ": " << b.Erro();
    } else {
      EXPECT_NE(motivo.find("pasta " + alta.string() + " tem escrita"), std::string::npos) << c.nome << ": " << motivo;
      TBibliotecaDinamica b(lib);
      EXPECT_FALSE(b.Abrir()) << c.nome;
    }
  }
  fs::permissions(alta, segura);
  // The system's own temporary folder is root's and sticky: what lies under it may be loaded.
  EXPECT_EQ(MotivoRecusaBiblioteca(lib), "");
}

// Owned by someone who is neither root nor the service's user: the file, or any folder above it.
TEST_F(BibliotecaDinamicaTest, DonoQueNaoERootNemOServicoRecusa) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give a file to another user";
  const uid_t outro = 4242;
  const fs::path meio = pasta_ / "meio";
  const fs::path funda = meio / "funda";
  fs::create_directories(funda);
  const fs::path lib = funda / "libdada.so";
  fs::copy_file(copia_, lib);
  EXPECT_EQ(MotivoRecusaBiblioteca(lib), "");
  struct Caso {
    const char* nome;
    fs::path dado;
  };
  const Caso casos[] = {{"o arquivo", lib}, {"a pasta do arquivo", funda}, {"a pasta acima dela", meio}};
  for (const Caso& c : casos) {
    ASSERT_EQ(::chown(c.dado.c_str(), outro, static_cast<gid_t>(-1)), 0) << std::strerror(errno);
    const std::string motivo = MotivoRecusaBiblioteca(lib);
    EXPECT_NE(motivo.find(c.dado.string() + " pertence a outro usuário (uid 4242)"), std::string::npos)
        << c.nome << ": " << motivo;
    TBibliotecaDinamica b(lib);
    EXPECT_FALSE(b.Abrir()) << c.nome;
    ASSERT_EQ(::chown(c.dado.c_str(), 0, static_cast<gid_t>(-1)), 0) << std::strerror(errno);
  }
}

// A link in a folder anyone may write is turned between a good library and a planted one while
// the loader works: what it loads is only ever the file it checked.
TEST_F(BibliotecaDinamicaTest, LigacaoTrocadaNaoCarregaOutraQueAVerificada) {
  const fs::path aberta = pasta_ / "aberta";
  fs::create_directory(aberta);
  fs::permissions(aberta, fs::perms::all);
  const fs::path plantada = aberta / "libplantada.so";
  fs::copy_file(kLibm, plantada);
  fs::permissions(plantada, fs::perms::owner_read | fs::perms::owner_write);
  const fs::path link = aberta / "libez.so";
  const fs::path novo = aberta / "libez.so.novo";
  fs::create_symlink(copia_, link);
  EXPECT_EQ(MotivoRecusaBiblioteca(link), "") << "the link reaches a library that may be loaded";

  std::atomic<bool> parar{false};
  std::thread trocador([&] {
    for (bool boa = false; !parar; boa = !boa) {
      std::error_code ec;
      fs::remove(novo, ec);
      fs::create_symlink(boa ? copia_ : plantada, novo, ec);
      fs::rename(novo, link, ec);
    }
  });
  int abertas = 0, plantadas = 0;
  for (int i = 0; i < 3000 && plantadas == 0; ++i) {
    TBibliotecaDinamica b(link);
    if (!b.Abrir()) continue;
    ++abertas;
    Dl_info info{};
    ASSERT_NE(::dladdr(b.Simbolo("cos"), &info), 0);
    std::error_code ec;
    if (!fs::equivalent(info.dli_fname, copia_, ec)) ++plantadas;
  }
  parar = true;
  trocador.join();
  EXPECT_EQ(plantadas, 0) << "a library other than the one checked was loaded";
  EXPECT_GT(abertas, 0);
}

// A file root acts on, opened under the rule: what is read through the descriptor is the file that
// was checked, whatever happens to its name afterwards; a link on the path as written in a folder
// another user writes, a FIFO and a missing file are refused, each saying where the fault lies.
TEST_F(BibliotecaDinamicaTest, ArquivoProtegidoAbertoUmaVezPeloCaminhoVerificado) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give a folder to another user";
  const fs::path chave = pasta_ / "chave.pem";
  teste::GravarArquivo(chave, "verificada");
  ArquivoProtegido a = AbrirArquivoProtegido(chave);
  ASSERT_TRUE(a.fd.Aberto()) << a.motivo;
  EXPECT_EQ(a.real, chave);
  // The name turned to another file once it was checked: the bytes are still the checked file's.
  teste::GravarArquivo(pasta_ / "outra.pem", "outra");
  fs::rename(pasta_ / "outra.pem", chave);
  std::string lido;
  ASSERT_TRUE(LerTudo(a.fd.get(), 1024, lido));
  EXPECT_EQ(lido, "verificada");

  const fs::path doUsuario = pasta_ / "do-usuario";
  fs::create_directory(doUsuario);
  ASSERT_EQ(::chown(doUsuario.c_str(), 4242, 4242), 0);
  fs::create_symlink(chave, doUsuario / "chave.pem");
  ASSERT_EQ(::mkfifo((pasta_ / "fila").c_str(), 0600), 0);
  // Links in root's folder into the user's: the user may remove the target, or put it back, at will.
  const fs::path semAlvo = pasta_ / "sem-alvo.pem";
  fs::create_symlink(doUsuario / "removida.pem", semAlvo);
  const fs::path comAlvo = pasta_ / "com-alvo.pem";
  fs::create_symlink("do-usuario/chave.pem", comAlvo);
  const fs::path pastaLigada = pasta_ / "Conf";
  fs::create_symlink(doUsuario, pastaLigada);
  // A link whose target is gone from a folder of root's: nobody else can put it back.
  const fs::path semAlvoDeRoot = pasta_ / "sem-alvo-de-root.pem";
  fs::create_symlink(pasta_ / "removida.pem", semAlvoDeRoot);
  const fs::path emDuasLigacoes = pasta_ / "duas.pem";
  fs::create_symlink(semAlvo, emDuasLigacoes);
  using F = FaltaArquivoProtegido;
  struct Caso {
    const char* nome;
    fs::path caminho;
    std::string motivo;
    fs::path culpado;
    F falta;
    bool inexistente;
  };
  const std::string leva = "leva a uma pasta que root não controla sozinho (pasta " + doUsuario.string() +
                           " pertence a outro usuário (uid 4242))";
  const Caso casos[] = {
      {"ligacao numa pasta do usuario", doUsuario / "chave.pem",
       "pasta " + doUsuario.string() + " pertence a outro usuário (uid 4242)", doUsuario, F::Pasta, false},
      {"fila", pasta_ / "fila", "não é um arquivo comum: " + (pasta_ / "fila").string(), pasta_ / "fila", F::NaoArquivo,
       false},
      {"pasta no nome", pasta_.caminho(), "não é um arquivo comum", pasta_.caminho(), F::NaoArquivo, false},
      {"ausente", pasta_ / "nada.pem", "inexistente", {}, F::Nenhuma, true},
      {"ausente numa pasta ausente", pasta_ / "nada" / "nada.pem", "inexistente", {}, F::Nenhuma, true},
      {"abaixo de um arquivo", chave / "nada.pem", "inexistente", {}, F::Nenhuma, true},
      {"ligacao para a pasta do usuario, alvo removido", semAlvo, "a ligação " + semAlvo.string() + " " + leva,
       semAlvo, F::LigacaoArquivo, false},
      {"ligacao relativa para a pasta do usuario, alvo presente", comAlvo, "a ligação " + comAlvo.string() + " " + leva,
       comAlvo, F::LigacaoArquivo, false},
      {"pasta do caminho ligada a do usuario, arquivo ausente", pastaLigada / "PDVService.ini",
       "a ligação " + pastaLigada.string() + " " + leva, pastaLigada, F::LigacaoPasta, false},
      {"ligacao para ligacao para a pasta do usuario", emDuasLigacoes, "a ligação " + semAlvo.string() + " " + leva,
       semAlvo, F::LigacaoArquivo, false},
      {"ligacao sem alvo numa pasta de root", semAlvoDeRoot, "inexistente", {}, F::Nenhuma, true},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    const ArquivoProtegido r = AbrirArquivoProtegido(c.caminho);
    EXPECT_FALSE(r.fd.Aberto());
    EXPECT_NE(r.motivo.find(c.motivo), std::string::npos) << r.motivo;
    EXPECT_EQ(r.culpado, c.culpado);
    EXPECT_EQ(static_cast<int>(r.falta), static_cast<int>(c.falta));
    EXPECT_EQ(r.inexistente, c.inexistente);
  }
  // Through a link of root's to a file of root's: read, from the file reached.
  fs::create_symlink(chave, pasta_ / "ligada.pem");
  const ArquivoProtegido ligada = AbrirArquivoProtegido(pasta_ / "ligada.pem");
  EXPECT_TRUE(ligada.fd.Aberto()) << ligada.motivo;
  EXPECT_EQ(ligada.real, chave);
}

TEST(TextoCom, LayoutComprimentoEmBytesTextoUtf16EZeroFinal) {
  const uint64_t alocados = TextosComAlocados();
  const uint64_t liberados = TextosComLiberados();
  TextoCom t = AlocarTextoComUtf8("Ação €1 \xF0\x9F\x98\x80");
  ASSERT_NE(t, nullptr);
  const std::u16string esperado = u"Ação €1 \U0001F600";
  uint32_t prefixo = 0;
  std::memcpy(&prefixo, reinterpret_cast<const unsigned char*>(t) - 4, 4);
  EXPECT_EQ(prefixo, esperado.size() * 2);
  EXPECT_EQ(TamanhoTextoCom(t), esperado.size());
  EXPECT_EQ(std::u16string(t, esperado.size()), esperado);
  EXPECT_EQ(t[esperado.size()], u'\0');
  EXPECT_EQ(TextoComParaUtf8(t), "Ação €1 \xF0\x9F\x98\x80");
  LiberarTextoCom(t);
  LiberarTextoCom(nullptr);
  EXPECT_EQ(TextosComAlocados() - alocados, 1u);
  EXPECT_EQ(TextosComLiberados() - liberados, 1u);

  // A text holding zeros keeps them: its length is its prefix, not its first zero.
  TTextoComSaida saida;
  *saida.Endereco() = AlocarTextoCom(std::u16string_view(u"a\0b", 3));
  EXPECT_EQ(VistaTextoCom(saida.Texto()), std::u16string_view(u"a\0b", 3));
  EXPECT_EQ(TextoComParaUtf8(nullptr), "");
  EXPECT_EQ(Utf8ParaUtf16("a\xFF"), u"a\uFFFD");
}

// What a library gets as wide text holds only characters the UTF-8 really wrote: an overlong
// form, a surrogate or a code past U+10FFFF is no character (one U+FFFD a byte), never a zero or
// a half pair smuggled into the text.
TEST(TextoCom, Utf8MalFormadoViraSubstituto) {
  struct Caso {
    const char* nome;
    std::string utf8;
    std::u16string utf16;
  };
  const Caso casos[] = {
      {"zero em forma longa", "a\xC0\x80" "b", u"a\uFFFD\uFFFD" "b"},
      {"barra em forma longa de tres", "\xE0\x80\xAF", u"\uFFFD\uFFFD\uFFFD"},
      {"forma longa de quatro", "\xF0\x82\x82\xAC", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"surrogate alto", "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},
      {"surrogate baixo", "x\xED\xBF\xBF", u"x\uFFFD\uFFFD\uFFFD"},
      {"alem de U+10FFFF", "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"cortado no fim", "ok\xE2\x82", u"ok\uFFFD\uFFFD"},
      {"validos nos limites", "\xC2\x80\xED\x9F\xBF\xEE\x80\x80\xF4\x8F\xBF\xBF",
       u"\u0080\uD7FF\uE000\U0010FFFF"},
  };
  for (const Caso& c : casos) {
    EXPECT_EQ(Utf8ParaUtf16(c.utf8), c.utf16) << c.nome;
    TextoCom t = AlocarTextoComUtf8(c.utf8);
    EXPECT_EQ(VistaTextoCom(t), c.utf16) << c.nome;
    LiberarTextoCom(t);
  }
}

}  // namespace
}  // namespace vorzo::plataforma
