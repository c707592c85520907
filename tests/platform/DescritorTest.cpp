#include "platform/Descritor.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <stdexcept>
#include <string>
#include <thread>

namespace vorzo::plataforma {
namespace {

bool Aberto(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

struct Tubo {
  Descritor leitura, escrita;
  Tubo() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe2");
    leitura = Descritor(fds[0]);
    escrita = Descritor(fds[1]);
  }
};

TEST(Descritor, UmDonoSoFechaUmaVez) {
  int fd = -1;
  {
    Tubo t;
    fd = t.escrita.get();
    Descritor movido(std::move(t.escrita));
    EXPECT_FALSE(t.escrita.Aberto());
    EXPECT_EQ(movido.get(), fd);
    Descritor outro;
    outro = std::move(movido);
    EXPECT_TRUE(Aberto(fd));
    EXPECT_EQ(outro.Fechar(), 0);
    EXPECT_FALSE(Aberto(fd));
    EXPECT_EQ(outro.Fechar(), 0);  // a second close does nothing
  }
  {
    Tubo t;
    fd = t.leitura.get();
    const int liberado = t.leitura.Liberar();
    EXPECT_EQ(liberado, fd);
    EXPECT_FALSE(t.leitura.Aberto());
  }
  EXPECT_TRUE(Aberto(fd));  // given up: the scope did not close it
  ::close(fd);
  {
    Tubo t;
    fd = t.leitura.get();
    Descritor substituto(::dup(t.escrita.get()));
    const int antigo = substituto.get();
    substituto = std::move(t.leitura);  // the one it held closes
    EXPECT_FALSE(Aberto(antigo));
  }
  EXPECT_FALSE(Aberto(fd));
}

TEST(Descritor, EscreverTudoEntregaTudoMesmoEmPedacos) {
  // More than a pipe holds, read back in small pieces: the writes come back short.
  Tubo t;
  std::string dados;
  for (int i = 0; i < 300000; ++i) dados += static_cast<char>('a' + i % 26);
  std::string lido;
  std::thread leitor([&] {
    char bloco[1000];
    for (;;) {
      const ssize_t n = ::read(t.leitura.get(), bloco, sizeof bloco);
      if (n <= 0) break;
      lido.append(bloco, static_cast<std::size_t>(n));
    }
  });
  EXPECT_EQ(EscreverTudo(t.escrita.get(), dados), dados.size());
  t.escrita.Fechar();
  leitor.join();
  EXPECT_EQ(lido, dados);
}

TEST(Descritor, EscreverTudoDizQuantoFoiAntesDaFalha) {
  Tubo t;
  ASSERT_EQ(::fcntl(t.escrita.get(), F_SETFL, O_NONBLOCK), 0);
  const std::string dados(1 << 20, 'x');  // far beyond the pipe's buffer, nobody reading
  errno = 0;
  const std::size_t feito = EscreverTudo(t.escrita.get(), dados);
  EXPECT_GT(feito, 0u);
  EXPECT_LT(feito, dados.size());
  EXPECT_EQ(errno, EAGAIN);

  errno = 0;
  EXPECT_EQ(EscreverTudo(-1, "abc"), 0u);
  EXPECT_EQ(errno, EBADF);
  EXPECT_EQ(EscreverTudo(-1, ""), 0u);  // nothing to write is no failure
}

}  // namespace
}  // namespace vorzo::plataforma
