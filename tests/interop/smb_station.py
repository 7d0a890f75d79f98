#!/usr/bin/python3
"""An SMB client as another station, driven line by line.

    smb_station.py PORT USER PASSWORD SHARE

Logs in to the server on 127.0.0.1:PORT (signing every request), connects
to SHARE, prints "READY" and then answers one line for each command line
on standard input:

    open ACCESS NAME           ACCESS r, w, rw or attr (attributes only),
                               with "+batch" asking for a batch oplock too
                               and "/SHARE" what others may do meanwhile:
                               r, w, rw or none (default: everything,
                               delete too); NAME is the rest of the line
                               -> "OK OPLOCK n" (the oplock level granted)
    lock START LEN excl|shared -> "OK"
    unlock START LEN           -> "OK"
    read START LEN             -> "OK <the bytes as hex>"
    write START TEXT           TEXT is the rest of the line -> "OK"
    close                      -> "OK"

A refused request answers "ERR <NT status name>". One file is open at a
time. An oplock break that the server sends is never answered: the client
keeps its oplock as one that went silent would. End of input closes all.

Requests go through impacket's packet calls rather than its file calls:
the lock call of this impacket fails on Python 3, and the others hide the
status and the oplock granted.
"""
import sys

from impacket import nt_errors
from impacket import smb3structs as smb2
from impacket.smbconnection import SMBConnection

ACCESS = {
    "r": smb2.FILE_READ_DATA | smb2.FILE_READ_ATTRIBUTES,
    "w": smb2.FILE_WRITE_DATA | smb2.FILE_READ_ATTRIBUTES,
    "rw": smb2.FILE_READ_DATA | smb2.FILE_WRITE_DATA | smb2.FILE_READ_ATTRIBUTES,
    "attr": smb2.FILE_READ_ATTRIBUTES,
}
SHARE_ALL = smb2.FILE_SHARE_READ | smb2.FILE_SHARE_WRITE | smb2.FILE_SHARE_DELETE
SHARE = {
    "r": smb2.FILE_SHARE_READ,
    "w": smb2.FILE_SHARE_WRITE,
    "rw": smb2.FILE_SHARE_READ | smb2.FILE_SHARE_WRITE,
    "none": 0,
}


def status_name(status):
    return nt_errors.ERROR_MESSAGES.get(status, ("0x%08x" % status,))[0]


class Station:
    def __init__(self, port, user, password, share):
        self.conn = SMBConnection("127.0.0.1", "127.0.0.1", sess_port=port)
        self.conn.login(user, password)
        self.smb = self.conn.getSMBServer()
        if not self.smb._Session["SigningActivated"]:
            raise RuntimeError("the session does not sign")
        self.tree = self.conn.connectTree(share)
        self.file_id = None

    def request(self, command, data, credits=1):
        packet = self.smb.SMB_PACKET()
        packet["Command"] = command
        packet["TreeID"] = self.tree
        packet["CreditCharge"] = credits
        packet["Data"] = data
        answer = self.smb.recvSMB(self.smb.sendSMB(packet))
        return answer["Status"], answer["Data"]

    def open(self, name, access, oplock=None, share=None):
        create = smb2.SMB2Create()
        create["RequestedOplockLevel"] = (smb2.SMB2_OPLOCK_LEVEL_BATCH if oplock == "batch"
                                          else smb2.SMB2_OPLOCK_LEVEL_NONE)
        create["ImpersonationLevel"] = smb2.SMB2_IL_IMPERSONATION
        create["DesiredAccess"] = ACCESS[access]
        create["FileAttributes"] = smb2.FILE_ATTRIBUTE_NORMAL
        create["ShareAccess"] = SHARE_ALL if share is None else SHARE[share]
        create["CreateDisposition"] = smb2.FILE_OPEN
        create["CreateOptions"] = smb2.FILE_NON_DIRECTORY_FILE
        name = name.replace("/", "\\")
        create["NameLength"] = len(name) * 2
        create["Buffer"] = name.encode("utf-16le")
        status, data = self.request(smb2.SMB2_CREATE, create)
        if status != 0:
            return "ERR " + status_name(status)
        answer = smb2.SMB2Create_Response(data)
        self.file_id = answer["FileID"]
        return "OK OPLOCK %d" % answer["OplockLevel"]

    def lock(self, start, length, flags):
        element = smb2.SMB2_LOCK_ELEMENT()
        element["Offset"] = start
        element["Length"] = length
        element["Flags"] = flags
        lock = smb2.SMB2Lock()
        lock["FileID"] = self.file_id
        lock["LockCount"] = 1
        lock["Locks"] = element.getData()
        status, _ = self.request(smb2.SMB2_LOCK, lock)
        return "OK" if status == 0 else "ERR " + status_name(status)

    def read(self, start, length):
        read = smb2.SMB2Read()
        read["Padding"] = 0x50
        read["FileID"] = self.file_id
        read["Length"] = length
        read["Offset"] = start
        status, data = self.request(smb2.SMB2_READ, read, 1 + (length - 1) // 65536)
        if status != 0:
            return "ERR " + status_name(status)
        return "OK " + smb2.SMB2Read_Response(data)["Buffer"].hex()

    def write(self, start, text):
        write = smb2.SMB2Write()
        write["FileID"] = self.file_id
        write["Length"] = len(text)
        write["Offset"] = start
        write["Buffer"] = text
        status, _ = self.request(smb2.SMB2_WRITE, write)
        return "OK" if status == 0 else "ERR " + status_name(status)

    def close(self):
        close = smb2.SMB2Close()
        close["FileID"] = self.file_id
        status, _ = self.request(smb2.SMB2_CLOSE, close)
        self.file_id = None
        return "OK" if status == 0 else "ERR " + status_name(status)

    def answer(self, line):
        kind = {"excl": smb2.SMB2_LOCKFLAG_EXCLUSIVE_LOCK, "shared": smb2.SMB2_LOCKFLAG_SHARED_LOCK}
        words = line.split()
        verb = words[0]
        if verb == "open":
            mode, _, share = words[1].partition("/")
            access, _, oplock = mode.partition("+")
            return self.open(line.split(None, 2)[2], access, oplock or None, share or None)
        if verb == "lock":
            flags = kind[words[3]] | smb2.SMB2_LOCKFLAG_FAIL_IMMEDIATELY
            return self.lock(int(words[1]), int(words[2]), flags)
        if verb == "unlock":
            return self.lock(int(words[1]), int(words[2]), smb2.SMB2_LOCKFLAG_UNLOCK)
        if verb == "read":
            return self.read(int(words[1]), int(words[2]))
        if verb == "write":
            return self.write(int(words[1]), line.split(None, 2)[2].encode())
        if verb == "close":
            return self.close()
        return "ERR unknown command"


def main():
    port, user, password, share = sys.argv[1:5]
    station = Station(int(port), user, password, share)
    print("READY", flush=True)
    for line in sys.stdin:
        line = line.rstrip("\n")
        if line.strip():
            print(station.answer(line), flush=True)
    station.conn.close()


if __name__ == "__main__":
    main()
