"""An MLLP sender over TLS with Python's own ssl module, as an order system with TLS would send.

  tls_mllp_peer.py HOST PORT ORDER_FILE CA CERT KEY    sends the framed ORDER_FILE under TLS, checking
                                                       the server's certificate against CA and showing
                                                       CERT and KEY; prints the answer's payload
  tls_mllp_peer.py HOST PORT ORDER_FILE --plain        sends it in the clear; prints what came back
"""
import socket
import ssl
import sys


def read_answer(connection):
    answer = b""
    while not answer.endswith(b"\x1c\r"):
        chunk = connection.recv(65536)
        if not chunk:
            break
        answer += chunk
    return answer


def main():
    host, port, order_file = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    order = open(order_file, "rb").read()
    raw = socket.create_connection((host, port), timeout=10)
    if sys.argv[4] == "--plain":
        connection = raw
    else:
        context = ssl.create_default_context(ssl.Purpose.SERVER_AUTH, cafile=sys.argv[4])
        context.load_cert_chain(sys.argv[5], sys.argv[6])
        connection = context.wrap_socket(raw, server_hostname=host)
    try:
        connection.sendall(order)
        answer = read_answer(connection)
    except (OSError, ssl.SSLError) as error:
        print("failed: %s" % error)
        return 1
    sys.stdout.write(answer.strip(b"\x0b\x1c\r").decode("latin-1").replace("\r", "\n"))
    return 0


if __name__ == "__main__":
    sys.exit(main())
