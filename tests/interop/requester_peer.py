"""A scripted worklist and verification provider for the manager's clients: takes one association
on the listening socket it inherits, answers it as the mode says, and prints "ready" once it has
started, then, one line each, what it received and sent, so that the test reads from the peer's side
what the client did.

    requester_peer.py FD accept-and SCRIPT...   accepts every context; SCRIPT as below
    requester_peer.py FD refuse RESULT ts|nots [answer]
                                                refuses every context with RESULT (1 to 4), with or
                                                without a transfer-syntax sub-item; with "answer"
                                                it answers a request that comes all the same
    requester_peer.py FD reject RESULT SOURCE REASON
    requester_peer.py FD pad nul|blank          accepts with the transfer syntax padded by one byte
    requester_peer.py FD answer-as TYPE         the A-ASSOCIATE-AC's body sent as a PDU of TYPE (hex)
    requester_peer.py FD broken-accept HOW      an A-ASSOCIATE-AC that is not whole or not readable:
                                                no-user-information or no-application-context
                                                (then a request answered FF00 0000),
                                                trailing-bytes (3 bytes inside the PDU after its
                                                last item), item-past-pdu (the user information
                                                item's length past the PDU)
    requester_peer.py FD trickle MS             the A-ASSOCIATE-AC a byte every MS milliseconds
    requester_peer.py FD max LENGTH SCRIPT...   announces LENGTH as its maximum PDU length and says
                                                the length of every P-DATA-TF received; SCRIPT as
                                                after accept-and

SCRIPT, after the A-ASSOCIATE-AC:
    abort SOURCE REASON          an A-ABORT at once
    abort-on-request SOURCE REASON
                                 an A-ABORT once the request has come
    statuses S... [comment TEXT] [msgid N] [last-msgid N] [field F] [context N] [no-status]
                                 a C-FIND answered with one response per status (FF00: a pending
                                 response with a match), the last one carrying TEXT as its Error
                                 Comment; a C-ECHO answered with the first status. Every response
                                 (with last-msgid the last one) carries N as its Message ID Being
                                 Responded To, F (hex) as its Command Field, and travels on context
                                 N, when given; with no-status, the last one has no Status element
    echo-request                 the request's own command sent back with a Status of 0
    request-back                 the request sent back as it came, command (no Status) and
                                 identifier
    unknown-pdu                  a C-FIND answered with a pending response with a match, then a
                                 PDU of type 0A; a C-ECHO with that PDU alone
    context-inside               a C-FIND answered with a pending response whose command goes on
                                 the request's context and its match on context 3
    trickle-last MS S...         a C-FIND answered with one response per status, as statuses does,
                                 the last one a byte every MS milliseconds
    paced MS PIECES S...         a C-FIND answered with one response per status, as statuses does,
                                 each in PIECES writes MS milliseconds apart
    release                      an A-RELEASE-RQ once the request has come
    silent                       nothing
"""
import socket
import struct
import sys
import time

from pydicom.dataset import Dataset

from dicom_peer import IMPLICIT, Peer, decode, encode, item

PDU_NAMES = {1: "A-ASSOCIATE-RQ", 4: "P-DATA-TF", 5: "A-RELEASE-RQ", 6: "A-RELEASE-RP", 7: "A-ABORT"}


def say(text):
    print(text, flush=True)


class Association(Peer):
    """The provider's side of one association; it reads PDUs as the modality-side peer does."""

    def __init__(self, listener_fd):
        listener = socket.socket(fileno=listener_fd)
        self.sock, _ = listener.accept()
        listener.close()
        self.sock.settimeout(30)  # a client that never ends fails its test, never hangs it
        self.contexts = {}  # id: (abstract syntax, [transfer syntaxes])
        self.accepted = {}  # id: transfer syntax
        self.ended = False
        self.say_lengths = False  # each P-DATA-TF received is said with its length

    def read_request(self):
        kind, body = self.pdu()
        assert kind == 1, kind
        at = 68
        while at < len(body):
            kind, length = body[at], struct.unpack(">H", body[at + 2:at + 4])[0]
            content = body[at + 4:at + 4 + length]
            if kind == 0x20:
                syntaxes, abstract, sub = [], "", 4
                while sub < len(content):
                    sub_kind, sub_length = content[sub], struct.unpack(">H", content[sub + 2:sub + 4])[0]
                    text = content[sub + 4:sub + 4 + sub_length].decode()
                    if sub_kind == 0x30:
                        abstract = text
                    elif sub_kind == 0x40:
                        syntaxes.append(text)
                    sub += 4 + sub_length
                self.contexts[content[0]] = (abstract, syntaxes)
            at += 4 + length
        self.called_calling = body[4:36]
        say("received A-ASSOCIATE-RQ")

    def accept_body(self, results, max_length=16384, application_context=True, user_information=True):
        """results: {id: (result, transfer syntax bytes or None for no sub-item)}."""
        body = struct.pack(">HH", 1, 0) + self.called_calling + bytes(32)
        if application_context:
            body += item(0x10, b"1.2.840.10008.3.1.1.1")
        for context_id, (result, syntax) in results.items():
            sub = item(0x40, syntax) if syntax is not None else b""
            body += item(0x21, bytes([context_id, 0, result, 0]) + sub)
        if user_information:
            body += item(0x50, item(0x51, struct.pack(">I", max_length)) + item(0x52, b"1.2.3.4.5"))
        return body

    def send_accept(self, results, then=b"", then_line=None, kind=2, **options):
        """`then` goes in the same write, so that the client receives the two together."""
        body = self.accept_body(results, **options)
        self.sock.sendall(struct.pack(">BBI", kind, 0, len(body)) + body + then)
        say("sent A-ASSOCIATE-AC " + " ".join("%d:%d" % (i, r) for i, (r, _) in results.items()) +
            ("" if kind == 2 else " as PDU type %02X" % kind))
        if then_line:
            say(then_line)

    def accepted_results(self, pad=b""):
        results = {}
        for context_id, (_, syntaxes) in self.contexts.items():
            self.accepted[context_id] = syntaxes[0]
            results[context_id] = (0, syntaxes[0].encode() + pad)
        return results

    def accept_all(self, pad=b"", then=b"", then_line=None, **options):
        self.send_accept(self.accepted_results(pad), then, then_line, **options)

    def send(self, kind, body):
        self.sock.sendall(struct.pack(">BBI", kind, 0, len(body)) + body)
        say("sent " + PDU_NAMES.get(kind, "PDU type %02X" % kind))

    def message_pdus(self, context_id, command, data=None, data_context=None):
        """A message's P-DATA-TF PDUs: the command, then the data set (on `data_context` when given)."""
        fragment = encode(command, IMPLICIT)
        pdus = [struct.pack(">BBIIBB", 4, 0, len(fragment) + 6, len(fragment) + 2, context_id, 3) + fragment]
        if data is not None:
            fragment = encode(data, self.accepted.get(context_id, IMPLICIT))
            on = context_id if data_context is None else data_context
            pdus.append(struct.pack(">BBIIBB", 4, 0, len(fragment) + 6, len(fragment) + 2, on, 2) + fragment)
        return pdus

    def send_message(self, context_id, command, data=None, data_context=None):
        for pdu in self.message_pdus(context_id, command, data, data_context):
            self.sock.sendall(pdu)
            say("sent P-DATA-TF")

    def send_paced(self, pdus, pieces, ms):
        """One message's PDUs in `pieces` writes (0: a byte each), `ms` milliseconds apart; False when
        the client closed the connection first."""
        data = b"".join(pdus)
        size = 1 if pieces == 0 else -(-len(data) // pieces)
        try:
            for at in range(0, len(data), size):
                if at > 0:
                    time.sleep(ms / 1000)
                self.sock.sendall(data[at:at + size])
        except OSError:
            return False
        return True

    def next_event(self):
        """The next PDU as a line, answering a release; None once the connection has closed."""
        try:
            kind, body = self.pdu()
        except (EOFError, ConnectionResetError):
            say("closed")
            self.ended = True
            return None
        except socket.timeout:
            say("timeout")
            self.ended = True
            return None
        if kind == 4:
            context_id, control = body[4], body[5]
            say("received P-DATA-TF on context %d%s%s" % (context_id, " (command)" if control & 1 else "",
                                                         " length %d" % len(body) if self.say_lengths else ""))
            return kind, body
        say("received " + PDU_NAMES.get(kind, "PDU type %d" % kind) + (" %d %d" % (body[2], body[3]) if kind == 7 else ""))
        if kind == 5:
            self.send(6, bytes(4))
        return kind, body

    def read_message(self):
        """A whole request: (context id, command, data set bytes or None); None when the client ended."""
        command = b""
        while True:
            event = self.next_event()
            if event is None or event[0] != 4:
                return None
            body = event[1]
            context_id = body[4]
            command += body[6:]
            if body[5] & 2:
                break
        command_set = decode(command, IMPLICIT)
        data = None
        if command_set.CommandDataSetType != 0x0101:
            data = b""
            while True:
                event = self.next_event()
                if event is None or event[0] != 4:
                    return None
                data += event[1][6:]
                if event[1][5] & 2:
                    break
        return context_id, command_set, data

    def drain(self):
        """Reads, answering releases, until the client closes the connection."""
        while not self.ended and self.next_event() is not None:
            pass


def response(request, field, status, comment=None, message_id=None):
    ds = Dataset()
    ds.AffectedSOPClassUID = request.AffectedSOPClassUID
    ds.CommandField = field
    ds.MessageIDBeingRespondedTo = request.MessageID if message_id is None else message_id
    ds.CommandDataSetType = 0x0000 if status in (0xFF00, 0xFF01) else 0x0101
    ds.Status = status
    if comment is not None:
        ds.ErrorComment = comment
    return ds


def read_request(association):
    """The client's request (context id, command, identifier or None), its identifier said; None
    (the association drained) when none came."""
    message = association.read_message()
    if message is None:
        association.drain()
        return None
    context_id, request, data = message
    identifier = None
    if data is not None:
        # How the identifier came: in the context's transfer syntax, or misread.
        identifier = decode(data, association.accepted.get(context_id, IMPLICIT))
        say("identifier PatientName=%r" % str(identifier.get("PatientName", "?")))
    return context_id, request, identifier


def match_for(number):
    match = Dataset()
    match.SpecificCharacterSet = "ISO_IR 100"
    match.PatientName = "PENDING^%d" % (number + 1)
    match.PatientID = "P%d" % (number + 1)
    return match


def answer(association, statuses, comment=None, message_id=None, field=None, context=None, last_message_id=None,
           pace=None, last_without_status=False):
    """`pace`, when given, is a function that sends each C-FIND response's PDUs in its own way:
    pace(number, pdus) -> False when the client closed the connection first."""
    message = read_request(association)
    if message is None:
        return
    context_id, request, _ = message
    # The data set goes in the syntax of the context the request came on, wherever it is sent.
    association.accepted.setdefault(context, association.accepted.get(context_id, IMPLICIT))
    if context is None:
        context = context_id
    if request.CommandField == 0x0030:
        association.send_message(context, response(request, field or 0x8030, statuses[0], comment, message_id))
    else:
        for number, status in enumerate(statuses):
            last = number == len(statuses) - 1
            if status in (0xFF00, 0xFF01):
                command, match = response(request, field or 0x8020, status, None, message_id), match_for(number)
            else:
                answered = last_message_id if last and last_message_id is not None else message_id
                command, match = response(request, field or 0x8020, status, comment if last else None, answered), None
            if last and last_without_status:
                del command.Status
            if pace is None:
                association.send_message(context, command, match)
            elif not pace(number, association.message_pdus(context, command, match)):
                say("closed before response %d was whole" % (number + 1))
                return
    association.drain()


def take_option(words, name, convert):
    """The value after `name` in `words`, converted, and the words without the two; None when absent."""
    if name not in words:
        return None, words
    at = words.index(name)
    return convert(words[at + 1]), words[:at] + words[at + 2:]


def abort_pdu(source, reason):
    return bytes([7, 0, 0, 0, 0, 4, 0, 0, source, reason])


def script(association, words):
    if words[0] == "abort":
        association.drain()
    elif words[0] == "abort-on-request":
        association.read_message()
        association.sock.sendall(abort_pdu(int(words[1]), int(words[2])))
        say("sent A-ABORT %s %s" % (words[1], words[2]))
        association.drain()
    elif words[0] == "statuses":
        comment, words = take_option(words, "comment", str)
        message_id, words = take_option(words, "msgid", int)
        field, words = take_option(words, "field", lambda w: int(w, 16))
        last_message_id, words = take_option(words, "last-msgid", int)
        context, words = take_option(words, "context", int)
        without_status = "no-status" in words
        words = [w for w in words if w != "no-status"]
        answer(association, [int(w, 16) for w in words[1:]], comment, message_id, field, context,
               last_message_id, last_without_status=without_status)
    elif words[0] == "echo-request":
        message = read_request(association)
        if message is not None:
            context_id, request, _ = message
            request.Status = 0
            request.CommandDataSetType = 0x0101
            association.send_message(context_id, request)
            association.drain()
    elif words[0] == "request-back":
        message = read_request(association)
        if message is not None:
            context_id, request, identifier = message
            # In one write: the client, which aborts at the command, reads the identifier with it.
            pdus = association.message_pdus(context_id, request, identifier)
            association.sock.sendall(b"".join(pdus))
            for _ in pdus:
                say("sent P-DATA-TF")
            association.drain()
    elif words[0] in ("unknown-pdu", "context-inside"):
        message = read_request(association)
        if message is not None:
            context_id, request, _ = message
            pending = response(request, 0x8020, 0xFF00)
            if words[0] == "unknown-pdu":
                if request.CommandField != 0x0030:
                    association.send_message(context_id, pending, match_for(0))
                association.send(0x0A, bytes(4))
            else:
                association.send_message(context_id, pending, match_for(0), data_context=3)
            association.drain()
    elif words[0] == "trickle-last":
        ms, statuses = int(words[1]), [int(w, 16) for w in words[2:]]

        def trickle(number, pdus):
            if number < len(statuses) - 1:
                for pdu in pdus:
                    association.sock.sendall(pdu)
                    say("sent P-DATA-TF")
                return True
            say("sending response %d a byte at a time" % (number + 1))
            return association.send_paced(pdus, 0, ms)
        answer(association, statuses, pace=trickle)
    elif words[0] == "paced":
        ms, pieces = int(words[1]), int(words[2])

        def paced(number, pdus):
            if number > 0:
                time.sleep(ms / 1000)
            sent = association.send_paced(pdus, pieces, ms)
            if sent:
                say("sent response %d in %d pieces" % (number + 1, pieces))
            return sent
        answer(association, [int(w, 16) for w in words[3:]], pace=paced)
    elif words[0] == "release":
        if read_request(association) is not None:
            association.send(5, bytes(4))
            association.drain()
    elif words[0] == "silent":
        association.drain()


def main():
    say("ready")  # before the accept: the test may wait for it
    association = Association(int(sys.argv[1]))
    mode, words = sys.argv[2], sys.argv[3:]
    association.read_request()
    if mode == "accept-and":
        if words[0] == "abort":
            # The abort right behind the accept, in one write: the client reads the two at once.
            association.accept_all(then=abort_pdu(int(words[1]), int(words[2])),
                                   then_line="sent A-ABORT %s %s" % (words[1], words[2]))
        else:
            association.accept_all()
        script(association, words)
    elif mode == "pad":
        association.accept_all(b"\0" if words[0] == "nul" else b" ")
        answer(association, [0xFF00, 0x0000])
    elif mode == "refuse":
        result = int(words[0])
        with_syntax = words[1] == "ts"
        association.send_accept({i: (result, IMPLICIT.encode() if with_syntax else None) for i in association.contexts})
        if len(words) > 2:
            for context_id, (_, syntaxes) in association.contexts.items():
                association.accepted[context_id] = syntaxes[0]
            answer(association, [0xFF00, 0x0000])
        else:
            association.drain()
    elif mode == "answer-as":
        association.send_accept(association.accepted_results(), kind=int(words[0], 16))
        association.drain()
    elif mode == "broken-accept":
        how = words[0]
        results = association.accepted_results()
        if how in ("no-user-information", "no-application-context"):
            association.send_accept(results, user_information=how != "no-user-information",
                                    application_context=how != "no-application-context")
            answer(association, [0xFF00, 0x0000])
            return
        else:
            body = association.accept_body(results)
            if how == "trailing-bytes":
                body += bytes(3)
            elif how == "item-past-pdu":
                at = body.rindex(b"\x50\x00")
                body = body[:at + 2] + struct.pack(">H", len(body) - at) + body[at + 4:]
            association.sock.sendall(struct.pack(">BBI", 2, 0, len(body)) + body)
            say("sent A-ASSOCIATE-AC " + how)
        association.drain()
    elif mode == "trickle":
        body = association.accept_body(association.accepted_results())
        pdu = struct.pack(">BBI", 2, 0, len(body)) + body
        say("sending A-ASSOCIATE-AC a byte at a time")
        try:
            for byte in pdu:
                association.sock.sendall(bytes([byte]))
                time.sleep(int(words[0]) / 1000)
            say("sent A-ASSOCIATE-AC whole")
        except OSError:
            say("closed before the A-ASSOCIATE-AC was whole")
            return
        association.drain()
    elif mode == "max":
        association.say_lengths = True
        association.accept_all(max_length=int(words[0]))
        script(association, words[1:])
    elif mode == "reject":
        result, source, reason = (int(w) for w in words)
        association.sock.sendall(bytes([3, 0, 0, 0, 0, 4, 0, result, source, reason]))
        say("sent A-ASSOCIATE-RJ %d %d %d" % (result, source, reason))
        association.drain()


if __name__ == "__main__":
    main()
