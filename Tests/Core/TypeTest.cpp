/*
 * Checks the runtime type records that the OLVREN_OBJECT macros attach to Object subclasses. Each
 * class has one Type record, reached through ClassType(), holding its base record, size, printable
 * name and an optional factory. The Samples classes cover an abstract base, a creatable subclass
 * chain, a factory given as a custom function, a record declared in the class but defined outside
 * it, and a record first requested by several threads at once. The tests check the library's own
 * records, instance-to-record lookup through GetType, subclass checks, and CreateInstance with its
 * casting and null results.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "Core/IO/FileStream.h"
#include "Core/IO/MemoryStream.h"
#include "Core/IO/Stream.h"
#include "Core/Object.h"

using namespace Olvren;

namespace Samples
{
    class Shape : public Object
    {
        // Shape passes 0 as the last argument, and its record creates nothing.
        OLVREN_OBJECT(Shape, Object, 0)

    public:
        virtual int Corners() const = 0;
    };

    class Square : public Shape
    {
        OLVREN_OBJECT(Square, Shape, 1)

    public:
        int Corners() const override { return 4; }
    };

    class Cube : public Square
    {
        OLVREN_OBJECT(Cube, Square, 1)

    public:
        int Corners() const override { return 8; }
        double edge = 1;
    };

    // Declared ahead because the factory macro inside Labelled takes its address before the
    // definition below.
    Object* MakeLabelled();

    class Labelled : public Object
    {
        // Labelled has no default constructor, so MakeLabelled supplies the argument, and
        // CreateInstance returns what it builds.
        OLVREN_OBJECT_FACTORY(Labelled, Object, &MakeLabelled)

    public:
        explicit Labelled(int label) : label(label) {}
        int label;
    };

    Object* MakeLabelled()
    {
        return new Labelled(7);
    }

    class Declared : public Square
    {
        OLVREN_OBJECT_DECLARE(Declared)
    };

    // A record first asked for by many threads at once.
    class Contended : public Object
    {
        OLVREN_OBJECT(Contended, Object, 1)
    };
}

// Supplies the base and creatable flag for the record that Declared only declares inside its
// class.
OLVREN_OBJECT_DEFINE(Samples::Declared, Samples::Square, 1)

TEST(TypeTest, RecordsOfTheFoundationClasses)
{
    struct Case
    {
        const Type* record;
        const Type* base;
        bool creatable;
        int32_t size;
        const char* name;
    };
    // Among these library records, only Object is creatable. Names use the "class Namespace::Name"
    // form and are compared verbatim.
    const Case cases[] = {
        {Object::ClassType(), nullptr, true, sizeof(Object), "class Olvren::Object"},
        {Type::ClassType(), Object::ClassType(), false, sizeof(Type), "class Olvren::Type"},
        {IO::Stream::ClassType(), Object::ClassType(), false, sizeof(IO::Stream), "class Olvren::IO::Stream"},
        {IO::FileStream::ClassType(), IO::Stream::ClassType(), false, sizeof(IO::FileStream), "class Olvren::IO::FileStream"},
        {IO::MemoryStream::ClassType(), IO::Stream::ClassType(), false, sizeof(IO::MemoryStream),
         "class Olvren::IO::MemoryStream"},
    };
    for (const Case& c : cases)
    {
        ASSERT_NE(c.record, nullptr) << c.name;
        EXPECT_EQ(c.record->GetBase(), c.base) << c.name;
        EXPECT_EQ(c.record->IsCreatable(), c.creatable) << c.name;
        // A record is creatable exactly when it has a factory.
        EXPECT_EQ(c.record->GetFactory() != nullptr, c.creatable) << c.name;
        EXPECT_EQ(c.record->GetSize(), c.size) << c.name;
        EXPECT_EQ(c.record->GetName().ToUtf8(), c.name);
        // Each record is itself an Object whose type is Type's own record.
        EXPECT_EQ(c.record->GetType(), Type::ClassType()) << c.name;
    }
}

TEST(TypeTest, NameIsMadeOnceAndShared)
{
    const Type* record = IO::FileStream::ClassType();
    const String first = record->GetName();
    const String second = record->GetName();
    EXPECT_EQ(first.ToUtf8(), "class Olvren::IO::FileStream");
    // The name is built on first request and cached, so later calls share its buffer.
    EXPECT_EQ(first.Buffer(), second.Buffer());
    EXPECT_EQ(Samples::Cube::ClassType()->GetName().ToUtf8(), "class Samples::Cube");
}

TEST(TypeTest, ClassTypeIsOneRecordPerClass)
{
    EXPECT_EQ(Samples::Square::ClassType(), Samples::Square::ClassType());
    EXPECT_EQ(Samples::Cube::ClassType()->GetBase(), Samples::Square::ClassType());
    EXPECT_EQ(Samples::Square::ClassType()->GetBase(), Samples::Shape::ClassType());
    EXPECT_EQ(Samples::Shape::ClassType()->GetBase(), Object::ClassType());

    Samples::Square square;
    Samples::Square another;
    Samples::Cube cube;
    const Object& asObject = cube;
    EXPECT_EQ(square.GetType(), Samples::Square::ClassType());
    EXPECT_EQ(another.GetType(), square.GetType());
    EXPECT_EQ(asObject.GetType(), Samples::Cube::ClassType());
    EXPECT_NE(cube.GetType(), square.GetType());
    EXPECT_EQ(Object().GetType(), Object::ClassType());

    // IsSubclassOf counts a class as its own subclass.
    EXPECT_TRUE(Samples::Cube::ClassType()->IsSubclassOf(Samples::Shape::ClassType()));
    EXPECT_TRUE(Samples::Cube::ClassType()->IsSubclassOf(Samples::Cube::ClassType()));
    EXPECT_FALSE(Samples::Square::ClassType()->IsSubclassOf(Samples::Cube::ClassType()));
}

TEST(TypeTest, CreateInstance)
{
    Object* made = Samples::Cube::ClassType()->CreateInstance();
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->GetType(), Samples::Cube::ClassType());
    delete made;

    // The template overload casts the made object to the requested type.
    Samples::Shape* shape = Samples::Square::ClassType()->CreateInstance<Samples::Shape>();
    ASSERT_NE(shape, nullptr);
    EXPECT_EQ(shape->Corners(), 4);
    delete shape;

    // Not a Cube: null, and the made object is not left behind (the leak checker would see it).
    EXPECT_EQ(Samples::Square::ClassType()->CreateInstance<Samples::Cube>(), nullptr);
    // Object's record makes a plain Object, which is not a Stream, so the result is null.
    EXPECT_EQ(Object::ClassType()->CreateInstance<IO::Stream>(), nullptr);

    // Records without a factory make nothing.
    EXPECT_EQ(Samples::Shape::ClassType()->CreateInstance(), nullptr);
    EXPECT_EQ(IO::FileStream::ClassType()->CreateInstance<IO::FileStream>(), nullptr);

    Samples::Labelled* labelled = Samples::Labelled::ClassType()->CreateInstance<Samples::Labelled>();
    ASSERT_NE(labelled, nullptr);
    EXPECT_EQ(labelled->label, 7);
    EXPECT_TRUE(Samples::Labelled::ClassType()->IsCreatable());
    delete labelled;

    Object* declared = Samples::Declared::ClassType()->CreateInstance();
    ASSERT_NE(declared, nullptr);
    EXPECT_EQ(declared->GetType(), Samples::Declared::ClassType());
    EXPECT_EQ(Samples::Declared::ClassType()->GetBase(), Samples::Square::ClassType());
    delete declared;
}

TEST(TypeTest, FirstUseOnManyThreadsMakesOneRecord)
{
    std::vector<const Type*> seen(8, nullptr);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&seen, i] { seen[i] = Samples::Contended::ClassType(); });
    for (std::thread& t : threads)
        t.join();
    for (const Type* record : seen)
        EXPECT_EQ(record, seen[0]);
    EXPECT_EQ(seen[0]->GetBase(), Object::ClassType());
}
